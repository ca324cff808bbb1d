/*
 * Builds the settings form of the battery monitor from tables and keeps its controls and the
 * record WorkingSetup in step. One table describes panels, groups and rows, and building,
 * measuring and placing all walk it in the same order; further tables tie control numbers to
 * record fields. ShowSetup carries the record to the controls, and the event handlers carry an
 * operator's change back to the record. The constructor builds, places and connects; ArrangeLayout
 * must follow to size the frame and show the first panel. Changing the record by LoadDefaults does
 * not refresh the controls, so ShowSetup has to be called after it.
 */
#include "setup/CommonKalvexProSetupFrame.h"

#include "setup/KalvexProSetupCodes.h"
#include "setup/TabControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using R = TKalvexProSetupRecord;

// ---------------------------------------------------------------------------
// The form as designed: panels of group boxes, each a stack of rows. Sizes are
// in design pixels for an 8-point dialog font; PlaceControls scales them to the
// platform's font so that nothing is cut off.

enum class TLead { Caption, Radio, Check };
// None marks a row with just its caption, button or check box; LeadCellWidth then lets that text
// run across the whole group.
enum class TValue { None, Edit, Combo };

// One row of a group: a lead, then perhaps a value control and a unit. The numbers serve as array
// indexes and as parts of object names. Captions and units share the Label numbers, so a number
// used twice would overwrite a pointer in Labels.
struct TRowDesign {
    TLead LeadKind;
    int Lead; // LabelN, RadioButtonN or CheckBoxN
    std::string Text;
    TValue ValueKind = TValue::None;
    int Value = 0; // EditN or ComboBoxN
    int Unit = 0;  // LabelN of the unit caption, 0 for none
    std::string UnitText;
    bool RightAligned = false;
};

// Number picks the slot in GroupBoxes and the object name, and the alarm rules refer to groups by
// it. The height follows from the count of Rows.
struct TGroupDesign {
    int Number;
    const char* Caption;
    std::vector<TRowDesign> Rows;
};

// The position of a panel in the list is its index in Panels, on which TabControl1Change relies.
// Height is a minimum that PlaceControls raises when the groups need more.
struct TPanelDesign {
    const char* Name;
    int Tabs; // the tab control that holds it: 1, 2 or 3
    bool Wide;
    int Height;
    std::vector<TGroupDesign> Groups;
};

// Wide panels (System, Battery) and narrow ones (Alarms, Monitor).
struct TPanelColumns {
    // X positions are measured from the group's left edge, while GroupWidth fits into Width with
    // PanelMargin on both sides: 393 + 2 * 8 = 409 and 361 + 2 * 8 = 377.
    int Width, GroupWidth, ValueX, UnitX;
};
// The value column ends at 264 + 89 = 353, which leaves 7 before the unit at 360. The unit then
// ends at 360 + 33 = 393, the group's own width.
constexpr TPanelColumns WideColumns{409, 393, 264, 360};
constexpr TPanelColumns NarrowColumns{377, 361, 232, 328};

constexpr int PanelMargin = 8;   // first group below the panel's top and from its left
constexpr int GroupGap = 7;
constexpr int GroupFirstRow = 16;
// A group of n rows is 25 + 24 * n high. With three rows that is 97; the rows start at 16, 40 and
// 64, and the last ends at 85, 12 above the bottom.
constexpr int GroupBaseHeight = 25;
constexpr int RowPitch = 24;
constexpr int RowHeight = 21;
constexpr int LeadX = 10;
constexpr int ValueWidth = 89;
constexpr int UnitWidth = 33;
constexpr int CellGap = 4;       // between a caption and its value control
// The narrow cell of a right-aligned caption, which ends CellGap before the value column: in a
// narrow panel it starts at 232 - 4 - 73 = 155.
constexpr int RightCellWidth = 73;

TRowDesign Caption(int Label, std::string Text, TValue Kind, int Value, int Unit = 0, std::string UnitText = {})
{
    return {TLead::Caption, Label, Text, Kind, Value, Unit, UnitText};
}
TRowDesign Radio(int Number, std::string Text, TValue Kind = TValue::None, int Value = 0, int Unit = 0,
               std::string UnitText = {})
{
    return {TLead::Radio, Number, Text, Kind, Value, Unit, UnitText};
}
// Contact is the number of the combo box that picks the alarm's contact; 0 makes a check box that
// stands alone.
TRowDesign Check(int Number, std::string Text, int Contact = 0)
{
    return {TLead::Check, Number, Text, Contact ? TValue::Combo : TValue::None, Contact, 0, {}};
}

constexpr const char* EnableAlarm = "Enable alarm and use contact :";

// The units beside the controls and the captions of buttons and check boxes
// that stand for codes are the settings' own, as their texts elsewhere give them.
std::string Unit(uint32_t R::*Field) { return SettingUnit(Field); }
// Adds the colon that a caption has when a value control follows it on the row, as the backlight
// timer does.
std::string Chosen(const std::string& Caption) { return Caption + " :"; }

// The single source for BuildControls, ScaleToFont and PlaceControls. The order of panels gives
// their index: 0 System, 1 and 2 Alarms, 3 Battery, 4 and 5 Monitor. Moving one means changing
// TabControl1Change and ArrangeLayout with it.
const std::vector<TPanelDesign>& PanelDesigns()
{
    // Built at the first call and kept, so the texts it takes from elsewhere need not be ready
    // while this file's own globals are being initialised.
    static const std::vector<TPanelDesign> panels = {
        {"SystemPanel", 1, true, 505,
         {{1, " Auto-Sync ",
           {Caption(1, "Charger's float voltage :", TValue::Edit, 1, 2, Unit(&R::AutoSyncVoltage)),
            Caption(3, "Charger's float current :", TValue::Edit, 2, 4, Unit(&R::AutoSyncCurrent)),
            Caption(5, "Auto-sync time :", TValue::Combo, 1, 6, Unit(&R::AutoSyncTime))}},
          {2, " Discharge Floor ", {Caption(7, "Level :", TValue::Edit, 3, 8, Unit(&R::DischargeFloor))}},
          {3, " Battery Temperature ",
           {Radio(1, MeasuredTemperatureText),
            Radio(2, "Manual set temperature :", TValue::Edit, 4, 9, Unit(&R::BatteryTemperature))}},
          {4, " Time Remaining ", {Caption(10, "Averaging filter :", TValue::Combo, 2)}}}},
        {"AlarmsMainPanel", 2, false, 465,
         {{5, " Low Battery Alarm ",
           {Check(1, EnableAlarm, 3), Caption(11, "Alarm on level :", TValue::Edit, 5, 12, Unit(&R::LowBatteryAlarmOnSOC)),
            {TLead::Caption, 13, "or :", TValue::Edit, 6, 14, Unit(&R::LowBatteryAlarmOnVolt), true},
            Caption(15, "Alarm off level :", TValue::Edit, 7, 16, Unit(&R::LowBatteryAlarmOffSOC)),
            Caption(17, "Alarm on delay time :", TValue::Combo, 4, 18, Unit(&R::LowBatteryAlarmOnDelay)),
            Caption(19, "Minimum alarm on time :", TValue::Combo, 5, 20, Unit(&R::LowBatteryAlarmMinTime)),
            Caption(21, "Maximum alarm on time :", TValue::Combo, 6, 22, Unit(&R::LowBatteryAlarmMaxTime))}},
          {6, " Low Voltage Alarm ",
           {Check(2, EnableAlarm, 7), Caption(23, "Alarm on level :", TValue::Edit, 8, 24, Unit(&R::MainLowVoltageAlarmOn)),
            Caption(25, "Alarm on delay time :", TValue::Combo, 8, 26, Unit(&R::MainLowVoltageAlarmOnDelay))}},
          {7, " High Voltage Alarm ",
           {Check(3, EnableAlarm, 9), Caption(27, "Alarm on level :", TValue::Edit, 9, 28, Unit(&R::MainHighVoltageAlarmOn)),
            Caption(29, "Alarm on delay time :", TValue::Combo, 10, 30, Unit(&R::MainHighVoltageAlarmOnDelay))}}}},
        {"AlarmsAuxPanel", 2, false, 465,
         {{8, " Low Voltage Alarm ",
           {Check(4, EnableAlarm, 11), Caption(31, "Alarm on level :", TValue::Edit, 10, 32, Unit(&R::AuxLowVoltageAlarmOn)),
            Caption(33, "Alarm on delay time :", TValue::Combo, 12, 34, Unit(&R::AuxLowVoltageAlarmOnDelay))}},
          {9, " High Voltage Alarm ",
           {Check(5, EnableAlarm, 13), Caption(35, "Alarm on level :", TValue::Edit, 11, 36, Unit(&R::AuxHighVoltageAlarmOn)),
            Caption(37, "Alarm on delay time :", TValue::Combo, 14, 38, Unit(&R::AuxHighVoltageAlarmOnDelay))}}}},
        {"BatteryPanel", 1, true, 505,
         {{10, " Battery ",
           {Caption(39, "Capacity :", TValue::Edit, 12, 40, Unit(&R::BatteryCapacity)),
            Caption(41, "Nominal discharge rate :", TValue::Edit, 13, 42, Unit(&R::NominalDischargeRate)),
            Caption(43, "Nominal temperature :", TValue::Edit, 14, 44, Unit(&R::NominalTemperature)),
            Caption(45, "Temperature coefficient :", TValue::Edit, 15, 46, Unit(&R::TemperatureCoefficient)),
            Caption(47, "Peukert's exponent :", TValue::Edit, 16),
            Caption(48, "Self discharge rate :", TValue::Edit, 17, 49, Unit(&R::SelfDischargeRate))}},
          {11, " Charge Efficiency Factor ",
           {Radio(3, AutomaticEfficiencyText),
            Radio(4, "Manual set efficiency :", TValue::Edit, 18, 50, Unit(&R::ChargeEfficiencyFactor))}}}},
        {"MonitorDisplayPanel", 3, false, 457,
         {{12, " Backlight ",
           {Radio(5, BacklightItems[0]),
            Radio(6, Chosen(BacklightItems[1]), TValue::Combo, 15, 51, Unit(&R::BacklightMode)),
            Radio(7, BacklightItems[2]), Radio(8, BacklightItems[3])}},
          {13, " Temperature Readout Units", {Radio(9, TemperatureUnitItems[0]), Radio(10, TemperatureUnitItems[1])}},
          {14, " Readout parameters ",
           {Check(6, ReadoutItems[0]), Check(7, ReadoutItems[1]), Check(8, ReadoutItems[2]), Check(9, ReadoutItems[3]),
            Check(10, ReadoutItems[4]), Check(11, ReadoutItems[5]), Check(12, ReadoutItems[6])}}}},
        {"MonitorProcessingPanel", 3, false, 457,
         {{15, " Shunt ",
           {Caption(52, "Amp. Rating :", TValue::Combo, 16, 53, Unit(&R::ShuntAmpRating)),
            Caption(54, "mV rating :", TValue::Combo, 17, 55, Unit(&R::ShuntMVRating))}},
          {16, " Alarm Contact Polarity ", {Radio(11, PolarityItems[0]), Radio(12, PolarityItems[1])}},
          {17, " Voltage Prescaler ", {Radio(13, PrescalerItems[0]), Radio(14, PrescalerItems[1]), Radio(15, PrescalerItems[2])}},
          {18, " Auxiliary Input Mode ", {Radio(16, AuxModeItems[0]), Radio(17, AuxModeItems[1])}},
          {19, " Communication ", {Check(13, CommunicationItems[0]), Check(14, CommunicationItems[1])}}}},
    };
    return panels;
}

// ---------------------------------------------------------------------------
// What each choice control does with its field.

// The lists, each with the setting whose items it holds; the code is the
// index picked where Indexed, else a rule below decides.
struct TListRule {
    int Number;
    uint32_t R::*Setting;
    bool Indexed;
    // Null tells ShowSetup and ComboBoxChange that the index is not the code. This holds for the
    // five contact lists and the backlight timer, where a picked item stands for index + 1.
    uint32_t R::*Field() const { return Indexed ? Setting : nullptr; }
    const TItemList& Items() const { return SettingListItems(Setting); }
};

// Entry n - 1 must describe combo box n, since BuildControls and ComboBoxChange look a list up by
// its number less one.
const std::array<TListRule, 17>& ListRules()
{
    static const std::array<TListRule, 17> lists = {{
        {1, &R::AutoSyncTime, true},
        {2, &R::TimeRemainingAverage, true},
        {3, &R::LowBatteryAlarmContact, false},
        {4, &R::LowBatteryAlarmOnDelay, true},
        {5, &R::LowBatteryAlarmMinTime, true},
        {6, &R::LowBatteryAlarmMaxTime, true},
        {7, &R::MainLowVoltageAlarmContact, false},
        {8, &R::MainLowVoltageAlarmOnDelay, true},
        {9, &R::MainHighVoltageAlarmContact, false},
        {10, &R::MainHighVoltageAlarmOnDelay, true},
        {11, &R::AuxLowVoltageAlarmContact, false},
        {12, &R::AuxLowVoltageAlarmOnDelay, true},
        {13, &R::AuxHighVoltageAlarmContact, false},
        {14, &R::AuxHighVoltageAlarmOnDelay, true},
        {15, &R::BacklightMode, false},
        {16, &R::ShuntAmpRating, true},
        {17, &R::ShuntMVRating, true},
    }};
    return lists;
}

// The five alarms: a check box that enables the alarm on the contact picked
// in its list, and the group box whose other controls it enables.
struct TAlarmRule {
    int CheckBox;
    int GroupBox;
    int ContactList;
    uint32_t R::*ContactField;
};

// The position in this table, 0 to 4, is the alarm number that ShowAlarm, EnableAlarmRows and
// AlarmCheckBoxClick take.
constexpr TAlarmRule AlarmRules[] = {
    {1, 5, 3, &R::LowBatteryAlarmContact},     {2, 6, 7, &R::MainLowVoltageAlarmContact},
    {3, 7, 9, &R::MainHighVoltageAlarmContact}, {4, 8, 11, &R::AuxLowVoltageAlarmContact},
    {5, 9, 13, &R::AuxHighVoltageAlarmContact},
};

// A choice between an automatic code and a value typed into a box that is
// enabled only while the manual button is selected.
struct TManualChoice {
    int AutoRadio;
    int ManualRadio;
    int Edit;
    int Label;
    uint32_t AutoCode;
    // Display only: ShowSetup puts it in the box while the record goes on holding AutoCode.
    uint32_t ShownWhenAuto; // the code the disabled box shows meanwhile
};

// RadioButton1Click uses entry 0 and RadioButton3Click entry 1, so the order matters.
constexpr TManualChoice ManualChoices[] = {
    {1, 2, 4, 9, BatteryTemperatureMeasured, 40}, // or 20 degrees
    {3, 4, 18, 50, ChargeEfficiencyAutomatic, 40}, // or 90 %
};

// Radio groups whose code is the position of the selected button.
struct TRadioGroupRule {
    // The buttons of a group must be numbered without gaps: code 0 is First, code 1 is First + 1
    // and so on.
    int First;
    int Count;
    uint32_t R::*Field;
    // Codes past the last button show the last one; otherwise none is shown.
    bool OthersShowLast;
};

// The position in this table is what ConnectHandlers hands to RadioButtonGroupClick.
constexpr TRadioGroupRule RadioGroups[] = {
    {9, 2, &R::TemperatureUnits, true},
    {11, 2, &R::AlarmContactPolarity, true},
    // An unknown prescaler scales voltages by 1, so showing 1:10 would lie.
    {13, 3, &R::VoltagePrescaler, false},
    {16, 2, &R::AuxMode, true},
};
// The position of the prescaler's entry in RadioGroups, not a group box number. It must follow if
// the entries are reordered, or a new prescaler no longer refreshes the voltages.
constexpr int PrescalerGroup = 2;

// Check boxes that are the bits of one field.
constexpr int ReadoutFirst = 6;
// Follows directly on the seven readout boxes, 6 to 12.
constexpr int CommunicationFirst = 13;

// The backlight's timer is picked in ComboBox15.
constexpr int BacklightShownWhenNoTimer = 5; // "60"

// Relies on SetupEditBoxes being in order of box number, with box 1 first. Number is not checked,
// so 0 would read outside the table.
const TFixedBox& EditBox(int Number) { return SetupEditBoxes[static_cast<size_t>(Number - 1)]; }

// Null for a box that is not part of a manual choice; EditExit then stores its value without
// asking any radio button. Boxes 4 and 18 have a choice.
const TManualChoice* ManualChoiceOfEdit(int Edit)
{
    for (const TManualChoice& choice : ManualChoices)
        if (choice.Edit == Edit)
            return &choice;
    return nullptr;
}

// Null when the list is not a contact list. Among the lists whose code is not the index, that
// leaves just the backlight timer, which is how ComboBoxChange recognises it.
const TAlarmRule* AlarmOfContactList(int Number)
{
    for (const TAlarmRule& alarm : AlarmRules)
        if (alarm.ContactList == Number)
            return &alarm;
    return nullptr;
}

QString Text(const std::string& Utf8) { return QString::fromStdString(Utf8); }

// A list index for a code: none past the end of the list.
int ListIndex(uint32_t Code, int Count) { return Code < static_cast<uint32_t>(Count) ? static_cast<int>(Code) : -1; }

// The call returns when the operator closes the box, and events go on being handled meanwhile.
// EditExit guards itself against that with InEditExit.
void ShowErrorBox(QWidget* Parent, const QString& Message)
{
    QMessageBox::critical(Parent, QStringLiteral("Error"), Message);
}

// The handler is one static object, shared by all frames in the program and created at first use
// with the standard box in it.
TKalvexProSetupFrame::TErrorMessage& ErrorMessageHandler()
{
    static TKalvexProSetupFrame::TErrorMessage handler = ShowErrorBox;
    return handler;
}

} // namespace

void TKalvexProSetupFrame::SetErrorMessage(TErrorMessage Handler)
{
    // An empty handler brings the standard box back, so the stored one can be called without a
    // test.
    ErrorMessageHandler() = Handler ? std::move(Handler) : TErrorMessage(ShowErrorBox);
}

// The order is fixed: PlaceControls reads the size hints of widgets that BuildControls made, and
// ConnectHandlers uses their pointers. The frame's own size and the visible panel are left to
// ArrangeLayout, and the record's values to ShowSetup.
TKalvexProSetupFrame::TKalvexProSetupFrame(QWidget* Parent) : QFrame(Parent)
{
    setObjectName(QStringLiteral("KalvexProSetup"));
    BuildControls();
    PlaceControls();
    ConnectHandlers();
}

// ---------------------------------------------------------------------------
// Building and placing

void TKalvexProSetupFrame::BuildControls()
{
    // The two sub-tab controls are children of the main one, so their positions are relative to it
    // and they are hidden along with it.
    TabControl1 = new TTabControl({"System", "Alarms", "Battery", "Monitor"}, this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl2 = new TTabControl({"Main Battery", "Aux. Battery"}, TabControl1);
    TabControl2->setObjectName(QStringLiteral("TabControl2"));
    TabControl3 = new TTabControl({"Display", "Processing"}, TabControl1);
    TabControl3->setObjectName(QStringLiteral("TabControl3"));
    // Tabs in the panel table counts from 1; the null at index 0 merely fills the place.
    TTabControl* holders[] = {nullptr, TabControl1, TabControl2, TabControl3};

    // Widgets are made in focus order: group by group, row by row, left to right.
    size_t panelIndex = 0;
    for (const TPanelDesign& panelDesign : PanelDesigns()) {
        auto* panel = new QWidget(holders[panelDesign.Tabs]);
        panel->setObjectName(QString::fromLatin1(panelDesign.Name));
        // Filled in table order, which lets later loops pair Panels with PanelDesigns by a running
        // index.
        Panels[panelIndex++] = panel;
        for (const TGroupDesign& groupDesign : panelDesign.Groups) {
            // The rows' widgets become direct children of this group box. LeadWidget, ValueWidget
            // and UnitWidget search just that level, and EnableAlarmRows switches these children
            // on and off.
            auto* group = new QGroupBox(Text(groupDesign.Caption), panel);
            group->setObjectName(QStringLiteral("GroupBox%1").arg(groupDesign.Number));
            GroupBoxes[static_cast<size_t>(groupDesign.Number)] = group;
            for (const TRowDesign& row : groupDesign.Rows) {
                const QString text = Text(row.Text);
                const auto lead = static_cast<size_t>(row.Lead);
                switch (row.LeadKind) {
                case TLead::Caption:
                    Labels[lead] = new QLabel(text, group);
                    Labels[lead]->setObjectName(QStringLiteral("Label%1").arg(row.Lead));
                    Labels[lead]->setAlignment(Qt::AlignVCenter | (row.RightAligned ? Qt::AlignRight : Qt::AlignLeft));
                    break;
                case TLead::Radio:
                    RadioButtons[lead] = new QRadioButton(text, group);
                    RadioButtons[lead]->setObjectName(QStringLiteral("RadioButton%1").arg(row.Lead));
                    break;
                case TLead::Check:
                    CheckBoxes[lead] = new QCheckBox(text, group);
                    CheckBoxes[lead]->setObjectName(QStringLiteral("CheckBox%1").arg(row.Lead));
                    break;
                }
                // Stays 0 for a row without a value control, where neither branch below uses it.
                const auto value = static_cast<size_t>(row.Value);
                if (row.ValueKind == TValue::Edit) {
                    Edits[value] = new QLineEdit(group);
                    Edits[value]->setObjectName(QStringLiteral("Edit%1").arg(row.Value));
                } else if (row.ValueKind == TValue::Combo) {
                    auto* combo = new QComboBox(group);
                    combo->setObjectName(QStringLiteral("ComboBox%1").arg(row.Value));
                    // The items go in unchanged and in list order, as the codes are worked out
                    // from the index.
                    for (const std::string& item : ListRules()[value - 1].Items())
                        combo->addItem(Text(item));
                    combo->setMaxVisibleItems(16);
                    ComboBoxes[value] = combo;
                }
                // The unit label is made last on the row and lands in the same Labels array as the
                // captions, under its own number.
                if (row.Unit) {
                    auto* unit = new QLabel(Text(row.UnitText), group);
                    unit->setObjectName(QStringLiteral("Label%1").arg(row.Unit));
                    unit->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
                    Labels[static_cast<size_t>(row.Unit)] = unit;
                }
            }
        }
    }
    // A child hidden explicitly stays hidden when its panel is shown. The communication boxes in
    // this group are still filled by ShowSetup, but the operator does not see them.
    GroupBoxes[19]->setVisible(false);
}

namespace {

// Design pixels to screen pixels, horizontally and vertically apart.
struct TScale {
    // Both factors start at 1 and ScaleToFont can just raise them, so the form is not made smaller
    // than designed. Results are rounded: a gap of 7 at 1.25 is 8.75 and becomes 9.
    double X = 1.0;
    double Y = 1.0;
    int x(int Design) const { return static_cast<int>(std::lround(Design * X)); }
    int y(int Design) const { return static_cast<int>(std::lround(Design * Y)); }
};

// Finds the widget by the object name BuildControls gave it, such as "RadioButton2". The callers
// use the result without a null test, so the two naming schemes must stay alike.
QWidget* LeadWidget(QWidget* Group, const TRowDesign& Row)
{
    // Indexed by TLead, so the order must be that of its values: Caption, Radio, Check.
    static const char* prefixes[] = {"Label", "RadioButton", "CheckBox"};
    return Group->findChild<QWidget*>(QStringLiteral("%1%2").arg(prefixes[static_cast<int>(Row.LeadKind)]).arg(Row.Lead),
                                      Qt::FindDirectChildrenOnly);
}

// Null when the row has no value control, which callers use as the test for one.
QWidget* ValueWidget(QWidget* Group, const TRowDesign& Row)
{
    if (Row.ValueKind == TValue::None)
        return nullptr;
    const char* prefix = Row.ValueKind == TValue::Edit ? "Edit" : "ComboBox";
    return Group->findChild<QWidget*>(QStringLiteral("%1%2").arg(prefix).arg(Row.Value), Qt::FindDirectChildrenOnly);
}

QWidget* UnitWidget(QWidget* Group, const TRowDesign& Row)
{
    return Row.Unit ? Group->findChild<QWidget*>(QStringLiteral("Label%1").arg(Row.Unit), Qt::FindDirectChildrenOnly)
                    : nullptr;
}

// The cell a row's caption, radio button or check box has, in design pixels.
int LeadCellWidth(const TPanelColumns& Columns, const TRowDesign& Row)
{
    // The right-aligned cell is tested first, because such a row also has a value control and
    // would otherwise get the wide caption cell.
    if (Row.RightAligned)
        return RightCellWidth;
    // No control follows, so the text may use the group's width less both insets: 393 - 20 = 373
    // in a wide panel.
    if (Row.ValueKind == TValue::None)
        return Columns.GroupWidth - 2 * LeadX;
    // From the lead's left edge to just before the value column: 264 - 10 - 4 = 250 in a wide
    // panel, 232 - 10 - 4 = 218 in a narrow one.
    return Columns.ValueX - LeadX - CellGap;
}

// The least scale at which every text of the form fits its cell.
TScale ScaleToFont(const std::array<QWidget*, 6>& Panels)
{
    // One scale serves the whole form, so the columns stay aligned across groups. The text that
    // fits worst decides it: a caption needing 300 in a cell of 250 raises X to 1.2, and texts
    // that fit change nothing.
    TScale scale;
    auto widen = [&scale](int Needed, int Design) { scale.X = std::max(scale.X, double(Needed) / Design); };
    auto heighten = [&scale](int Needed, int Design) { scale.Y = std::max(scale.Y, double(Needed) / Design); };
    size_t panelIndex = 0;
    for (const TPanelDesign& panelDesign : PanelDesigns()) {
        const TPanelColumns& columns = panelDesign.Wide ? WideColumns : NarrowColumns;
        for (const TGroupDesign& groupDesign : panelDesign.Groups) {
            auto* group = Panels[panelIndex]->findChild<QGroupBox*>(QStringLiteral("GroupBox%1").arg(groupDesign.Number));
            const QFontMetrics metrics(group->font());
            // The title between the frame's corners, and the first row below it.
            widen(metrics.horizontalAdvance(group->title()) + 4 * LeadX, columns.GroupWidth);
            heighten(metrics.height() + 2, GroupFirstRow);
            for (const TRowDesign& row : groupDesign.Rows) {
                QWidget* lead = LeadWidget(group, row);
                widen(lead->sizeHint().width(), LeadCellWidth(columns, row));
                heighten(lead->sizeHint().height(), RowHeight);
                // The size hint of a combo box takes its items into account, so the lists must be
                // filled before this runs.
                if (QWidget* value = ValueWidget(group, row)) {
                    widen(value->sizeHint().width(), ValueWidth);
                    heighten(value->sizeHint().height(), RowHeight);
                }
                // The unit cell of the wide panels reaches the group's right
                // edge: keep the text clear of the frame.
                if (QWidget* unit = UnitWidget(group, row))
                    widen(unit->sizeHint().width() + CellGap, UnitWidth);
            }
        }
        // Must advance once for each design, as GroupBox names are looked up under the panel with
        // this index.
        ++panelIndex;
    }
    return scale;
}

} // namespace

namespace {

// How far below a group box's top edge its contents may start: styles that
// draw the title above the frame, not on it, need more room than designed.
int GroupContentsTop(QGroupBox* Group)
{
    // Asks the current style where the contents begin. The title and the label part are passed in
    // because the room a style keeps at the top can depend on them.
    QStyleOptionGroupBox option;
    option.initFrom(Group);
    option.text = Group->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    return Group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, Group).top();
}

} // namespace

void TKalvexProSetupFrame::PlaceControls()
{
    constexpr int RowInset = 5; // between the frame's top line and the first row
    const TScale s = ScaleToFont(Panels);
    // Kept in the object because ArrangeLayout needs the same spacing when it moves the last
    // monitor groups.
    GroupSpacing = s.y(GroupGap);
    size_t panelIndex = 0;
    for (const TPanelDesign& panelDesign : PanelDesigns()) {
        const TPanelColumns& columns = panelDesign.Wide ? WideColumns : NarrowColumns;
        QWidget* panel = Panels[panelIndex++];
        int top = s.y(PanelMargin);
        for (const TGroupDesign& groupDesign : panelDesign.Groups) {
            const int rows = static_cast<int>(groupDesign.Rows.size());
            QGroupBox* group = GroupBoxes[static_cast<size_t>(groupDesign.Number)];
            // The designed position holds unless the style's title needs more. With Y at 1.25 the
            // first row is due at 20; contents starting at 18 push it to 18 + 5 = 23.
            const int firstRow = std::max(s.y(GroupFirstRow), GroupContentsTop(group) + RowInset);
            // The extra room, 0 when the design suffices. It is added to the group's height and to
            // the top of its rows, so the distances between rows stay as designed.
            const int shift = firstRow - s.y(GroupFirstRow);
            const int height = s.y(GroupBaseHeight + RowPitch * rows) + shift;
            group->setGeometry(s.x(PanelMargin), top, s.x(columns.GroupWidth), height);
            // Counted in design pixels and scaled afresh for each row, so that rounding errors do
            // not add up down the group.
            int rowTop = GroupFirstRow;
            for (const TRowDesign& row : groupDesign.Rows) {
                const int y = s.y(rowTop) + shift;
                const int h = s.y(RowHeight);
                const int leadX = row.RightAligned ? columns.ValueX - CellGap - RightCellWidth : LeadX;
                LeadWidget(group, row)->setGeometry(s.x(leadX), y, s.x(LeadCellWidth(columns, row)), h);
                if (QWidget* value = ValueWidget(group, row))
                    value->setGeometry(s.x(columns.ValueX), y, s.x(ValueWidth), h);
                if (QWidget* unit = UnitWidget(group, row))
                    unit->setGeometry(s.x(columns.UnitX), y, s.x(UnitWidth), h);
                rowTop += RowPitch;
            }
            // At scale 1 without a shift, the System panel's first group starts at 8 and is 97
            // high, so the second starts at 8 + 97 + 7 = 112.
            top += height + GroupSpacing;
        }
        // A taller group than designed may need a taller panel.
        panel->resize(s.x(columns.Width), std::max(s.y(panelDesign.Height), top - GroupSpacing + s.y(PanelMargin)));
    }
}

// Sizes the frame around panels that PlaceControls has already sized. It lays out once, measures
// what the panels lack and lays out again, then goes to the first tab of all three tab controls.
void TKalvexProSetupFrame::ArrangeLayout()
{
    QWidget* systemPanel = Panels[0];
    constexpr int PanelInset = 4;
    constexpr int SubTabMargin = 8;
    constexpr int FrameSlack = 10;

    TabControl1->move(0, 0);
    TabControl1->resize(systemPanel->width() * 2, systemPanel->height() * 2); // room to measure the tabs
    // The corner of the display area tells how much the tab control takes for itself: x is the
    // side border, y the tab row with the top border.
    const QPoint area = TabControl1->DisplayRect().topLeft();
    // The System panel sets the first guess, with the side border counted on both sides.
    int width = 2 * area.x() + systemPanel->width() + FrameSlack;
    // The side border stands in for the bottom one.
    int height = area.y() + systemPanel->height() + area.x() + FrameSlack;

    // Captures width and height by reference, so the second call works with the enlarged values.
    auto place = [&] {
        TabControl1->resize(width, height);
        const QRect outer = TabControl1->DisplayRect();
        // System and Battery sit directly on the main tab control; the other four panels belong to
        // the sub-tabs and are moved below.
        for (int i : {0, 3})
            Panels[static_cast<size_t>(i)]->move(outer.topLeft() + QPoint(PanelInset, PanelInset));
        // The sub-tabs fill the main display area less a fixed margin, so a larger frame makes
        // them larger too.
        for (TTabControl* sub : {TabControl2, TabControl3}) {
            sub->setGeometry(outer.adjusted(SubTabMargin, SubTabMargin, -SubTabMargin, -SubTabMargin));
            const QPoint inner = sub->DisplayRect().topLeft() + QPoint(PanelInset, PanelInset);
            for (QWidget* panel : Panels)
                if (panel->parentWidget() == sub)
                    panel->move(inner);
        }
    };
    place();
    // The sub-tabs' own tab rows take room that the platform's font may make
    // taller than designed: grow the frame until their panels fit.
    int shortWidth = 0;
    // Starting from 0 means that a panel with room to spare does not shrink the frame.
    int shortHeight = 0;
    for (QWidget* panel : Panels) {
        auto* holder = qobject_cast<TTabControl*>(panel->parentWidget());
        const QRect room = holder->DisplayRect();
        // Both edges are in the holder's coordinates. A panel ending at 410 in a room ending at
        // 404 lacks 410 + 4 - 404 = 10.
        shortWidth = std::max(shortWidth, panel->geometry().right() + PanelInset - room.right());
        shortHeight = std::max(shortHeight, panel->geometry().bottom() + PanelInset - room.bottom());
    }
    width += shortWidth;
    height += shortHeight;
    place();

    GroupBoxes[17]->setVisible(true);
    // Qt's bottom() is the last pixel row inside the box, hence the + 1 before the gap. Group 18
    // has to move first, as group 19 is placed from its new bottom edge.
    GroupBoxes[18]->move(GroupBoxes[18]->x(), GroupBoxes[17]->geometry().bottom() + 1 + GroupSpacing);
    GroupBoxes[19]->move(GroupBoxes[19]->x(), GroupBoxes[18]->geometry().bottom() + 1 + GroupSpacing);

    setFixedSize(width, height);
    for (TTabControl* tabs : {TabControl1, TabControl2, TabControl3})
        tabs->SetTabIndex(0);
    // Called directly, so that the right panel shows whether or not setting the index announced a
    // change.
    TabControl1Change();
}

// Serves the Change signal of all three tab controls. It hides everything and then shows one
// panel, so the result does not depend on what was visible before.
void TKalvexProSetupFrame::TabControl1Change()
{
    for (QWidget* panel : Panels)
        panel->hide();
    TabControl2->hide();
    TabControl3->hide();
    switch (TabControl1->TabIndex()) {
    case 0:
        Panels[0]->show();
        break;
    case 1:
        // The panel lies inside the sub-tab control, so both must be shown for it to appear.
        TabControl2->show();
        Panels[TabControl2->TabIndex() == 1 ? 2 : 1]->show();
        break;
    case 2:
        Panels[3]->show();
        break;
    case 3:
        TabControl3->show();
        Panels[TabControl3->TabIndex() == 1 ? 5 : 4]->show();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Wiring

void TKalvexProSetupFrame::ConnectHandlers()
{
    for (TTabControl* tabs : {TabControl1, TabControl2, TabControl3})
        connect(tabs, &TTabControl::Change, this, &TKalvexProSetupFrame::TabControl1Change);
    // The filter catches a box losing the focus, and the Enter connection covers a commit without
    // leaving it. Both end in EditExit with the box's number.
    for (const TFixedBox& box : SetupEditBoxes) {
        QLineEdit* edit = Edits[static_cast<size_t>(box.Number)];
        edit->installEventFilter(this);
        // Enter commits too; the dialog's default button then sees the new value.
        connect(edit, &QLineEdit::returnPressed, this, [this, n = box.Number] { EditExit(n); });
    }
    // activated and clicked come from the operator's actions, not from setCurrentIndex or
    // setChecked. That is why ShowSetup can fill the controls without the handlers writing to the
    // record.
    for (const TListRule& list : ListRules())
        connect(ComboBoxes[static_cast<size_t>(list.Number)], &QComboBox::activated, this,
                [this, n = list.Number] { ComboBoxChange(n); });
    for (int alarm = 0; alarm < static_cast<int>(std::size(AlarmRules)); ++alarm)
        connect(CheckBoxes[static_cast<size_t>(AlarmRules[alarm].CheckBox)], &QCheckBox::clicked, this,
                [this, alarm] { AlarmCheckBoxClick(alarm); });
    // The handler is told which box was clicked, as it may have to tick that one again.
    for (int i = ReadoutFirst; i < ReadoutFirst + ReadoutCount; ++i) {
        QCheckBox* box = CheckBoxes[static_cast<size_t>(i)];
        connect(box, &QCheckBox::clicked, this, [this, box] { CheckBox6Click(box); });
    }
    for (int i = CommunicationFirst; i < CommunicationFirst + CommunicationCount; ++i)
        connect(CheckBoxes[static_cast<size_t>(i)], &QCheckBox::clicked, this, &TKalvexProSetupFrame::CheckBox13Click);
    for (int i : {1, 2})
        connect(RadioButtons[static_cast<size_t>(i)], &QRadioButton::clicked, this, &TKalvexProSetupFrame::RadioButton1Click);
    for (int i : {3, 4})
        connect(RadioButtons[static_cast<size_t>(i)], &QRadioButton::clicked, this, &TKalvexProSetupFrame::RadioButton3Click);
    for (int i = 5; i <= 8; ++i)
        connect(RadioButtons[static_cast<size_t>(i)], &QRadioButton::clicked, this, &TKalvexProSetupFrame::RadioButton5Click);
    // The lambda keeps the group's index, and the handler finds the selected button by itself, so
    // one connection per button is enough.
    for (int g = 0; g < static_cast<int>(std::size(RadioGroups)); ++g)
        for (int i = 0; i < RadioGroups[g].Count; ++i)
            connect(RadioButtons[static_cast<size_t>(RadioGroups[g].First + i)], &QRadioButton::clicked, this,
                    [this, g] { RadioButtonGroupClick(g); });
}

bool TKalvexProSetupFrame::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::FocusOut) {
        for (const TFixedBox& box : SetupEditBoxes) {
            QLineEdit* edit = Edits[static_cast<size_t>(box.Number)];
            // Only typed text is taken: passing through a box changes nothing.
            if (Watched == edit && edit->isModified())
                EditExit(box.Number);
        }
    }
    // The event is passed on even after a commit; the line edit still needs it for its own focus
    // handling.
    return QFrame::eventFilter(Watched, Event);
}

// ---------------------------------------------------------------------------
// Operations for the dialog

int TKalvexProSetupFrame::VoltageFactor() const { return ::VoltageFactor(ExtendedVoltage, WorkingSetup.VoltagePrescaler); }

// Changes the record alone. The controls go on showing the earlier values until ShowSetup runs.
void TKalvexProSetupFrame::LoadDefaults() { WorkingSetup.LoadDefaults(); }

// Takes effect at the next conversion through VoltageFactor. Boxes already filled keep their text
// until ShowSetup writes them again.
void TKalvexProSetupFrame::SetExtendedVoltage(bool Value) { ExtendedVoltage = Value; }

// Works on whole group boxes and leaves the tabs usable, so a locked form can still be read. Qt
// keeps a child's own disabled state, so unlocking does not enable rows that ApplyEnabling had
// switched off. Index 0 is skipped because groups count from 1.
void TKalvexProSetupFrame::SetLocked(bool Locked)
{
    for (size_t i = 1; i < GroupBoxes.size(); ++i)
        GroupBoxes[i]->setEnabled(!Locked);
}

// Stores text typed into a box that has not lost the focus yet, and answers false if any of it was
// refused. With nothing modified it answers true.
bool TKalvexProSetupFrame::CommitPendingEdit()
{
    bool accepted = true;
    for (const TFixedBox& box : SetupEditBoxes)
        if (Edits[static_cast<size_t>(box.Number)]->isModified())
            accepted = EditExit(box.Number) && accepted;
    return accepted;
}

// setText also clears the box's modified mark, so a value shown from the record is not taken for
// typed text later.
void TKalvexProSetupFrame::ShowCode(QLineEdit* Box, int Number, uint32_t Code)
{
    Box->setText(Text(BoxText(EditBox(Number), Code, VoltageFactor())));
}

// Checked is a position in the group, not a button number. Anything outside 0 to Count - 1 leaves
// no button selected.
void TKalvexProSetupFrame::CheckRadio(int First, int Count, int Checked)
{
    if (Checked >= 0 && Checked < Count) {
        RadioButtons[static_cast<size_t>(First + Checked)]->setChecked(true);
        return;
    }
    // None of an exclusive group can be cleared only with its exclusivity off.
    for (int i = First; i < First + Count; ++i) {
        QRadioButton* button = RadioButtons[static_cast<size_t>(i)];
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

// Answers the position of the selected button, or -1 when none is selected, as CheckRadio may have
// left it.
int TKalvexProSetupFrame::CheckedRadio(int First, int Count) const
{
    for (int i = 0; i < Count; ++i)
        if (RadioButtons[static_cast<size_t>(First + i)]->isChecked())
            return i;
    return -1;
}

// Fills the controls from WorkingSetup and does not write to it, so a code that no control can
// show stays in the record. Text typed but not committed is replaced.
void TKalvexProSetupFrame::ShowSetup()
{
    const TKalvexProSetupRecord& s = WorkingSetup;
    for (const TFixedBox& box : SetupEditBoxes)
        ShowCode(Edits[static_cast<size_t>(box.Number)], box.Number, s.*box.Field);
    for (const TListRule& list : ListRules())
        if (list.Field())
            ComboBoxes[static_cast<size_t>(list.Number)]->setCurrentIndex(
                ListIndex(s.*list.Field(), static_cast<int>(list.Items().size())));
    for (int alarm = 0; alarm < static_cast<int>(std::size(AlarmRules)); ++alarm)
        ShowAlarm(alarm);

    for (const TManualChoice& choice : ManualChoices) {
        // The loop over the edit boxes has already shown this field as a plain code. For the
        // automatic code that would be no real value, so the box is written once more here.
        const uint32_t code = s.*EditBox(choice.Edit).Field;
        const bool automatic = code == choice.AutoCode;
        // The buttons are exclusive, so checking one clears the other.
        RadioButtons[static_cast<size_t>(automatic ? choice.AutoRadio : choice.ManualRadio)]->setChecked(true);
        ShowCode(Edits[static_cast<size_t>(choice.Edit)], choice.Edit, automatic ? choice.ShownWhenAuto : code);
    }

    const uint32_t backlight = s.BacklightMode;
    QComboBox* timer = ComboBoxes[15];
    // These three codes have no timer. The disabled list then shows the usual item, so that it is
    // not left blank.
    if (backlight == BacklightOff || backlight == BacklightOn || backlight == BacklightAutomatic) {
        CheckRadio(5, 4, backlight == BacklightOff ? 0 : backlight == BacklightOn ? 2 : 3);
        timer->setCurrentIndex(BacklightShownWhenNoTimer);
    } else {
        CheckRadio(5, 4, 1);
        // Timer codes count from 1: code 6 shows item 5. A code beyond the list shows no item.
        timer->setCurrentIndex(ListIndex(backlight - 1, timer->count()));
    }

    for (const TRadioGroupRule& group : RadioGroups) {
        const uint32_t code = s.*group.Field;
        const int last = group.Count - 1;
        // A stored 5 in a group of two selects button 1 where OthersShowLast is set; for the
        // prescaler it gives -1, and no button is selected.
        CheckRadio(group.First, group.Count,
                   code <= static_cast<uint32_t>(last) ? static_cast<int>(code) : (group.OthersShowLast ? last : -1));
    }
    // The stored bits as they are: the readout rule is for the operator's clicks.
    for (int i = 0; i < ReadoutCount; ++i)
        CheckBoxes[static_cast<size_t>(ReadoutFirst + i)]->setChecked((s.DisplayParameter >> i) & 1U);
    for (int i = 0; i < CommunicationCount; ++i)
        CheckBoxes[static_cast<size_t>(CommunicationFirst + i)]->setChecked((s.CommunicationMode >> i) & 1U);
    // Must come last, as it reads the check boxes and radio buttons set above.
    ApplyEnabling();
}

// Contact codes count from 1, and 0 means the alarm is off: code 3 ticks the box and picks item 2,
// code 0 clears it and shows item 0. A code beyond the list ticks the box with no item picked.
void TKalvexProSetupFrame::ShowAlarm(int Alarm)
{
    const TAlarmRule& alarm = AlarmRules[Alarm];
    const uint32_t contact = WorkingSetup.*alarm.ContactField;
    QComboBox* list = ComboBoxes[static_cast<size_t>(alarm.ContactList)];
    CheckBoxes[static_cast<size_t>(alarm.CheckBox)]->setChecked(contact != 0);
    list->setCurrentIndex(contact == 0 ? 0 : ListIndex(contact - 1, list->count()));
}

void TKalvexProSetupFrame::EnableAlarmRows(int Alarm)
{
    const TAlarmRule& alarm = AlarmRules[Alarm];
    QCheckBox* check = CheckBoxes[static_cast<size_t>(alarm.CheckBox)];
    // Takes in every widget directly in the group, captions and units too, so a row added to an
    // alarm group follows along. The check box is left out, or an alarm once switched off could
    // not be switched on again.
    for (QWidget* child : GroupBoxes[static_cast<size_t>(alarm.GroupBox)]->findChildren<QWidget*>(
             QString(), Qt::FindDirectChildrenOnly))
        if (child != check)
            child->setEnabled(check->isChecked());
}

// Works from the state of the buttons and boxes, not from the record, so they must be up to date
// before the call.
void TKalvexProSetupFrame::ApplyEnabling()
{
    for (int alarm = 0; alarm < static_cast<int>(std::size(AlarmRules)); ++alarm)
        EnableAlarmRows(alarm);
    for (const TManualChoice& choice : ManualChoices) {
        const bool manual = RadioButtons[static_cast<size_t>(choice.ManualRadio)]->isChecked();
        Edits[static_cast<size_t>(choice.Edit)]->setEnabled(manual);
        Labels[static_cast<size_t>(choice.Label)]->setEnabled(manual);
    }
    // Button 6 is the timed backlight; its list and unit are of use with that choice alone.
    const bool timed = RadioButtons[6]->isChecked();
    ComboBoxes[15]->setEnabled(timed);
    Labels[51]->setEnabled(timed);
}

// ---------------------------------------------------------------------------
// Operator events

bool TKalvexProSetupFrame::EditExit(int Number)
{
    // The error box takes the focus from the next control; that must not
    // start a second exit.
    if (InEditExit)
        return false;
    // Both ways out below have to clear this again; left set, it would make every later exit
    // answer false.
    InEditExit = true;
    QLineEdit* edit = Edits[static_cast<size_t>(Number)];
    const TFixedBox& box = EditBox(Number);
    // The factor comes from the prescaler in the record at this moment, the same one ShowCode
    // uses, so text and code match.
    const std::optional<TBoxEntry> entry = CommitBoxText(box, edit->text().toStdString(), VoltageFactor());
    // The refused text stays in the box, still marked as modified, and the field keeps its last
    // good code. Leaving the box again or CommitPendingEdit will therefore try it again.
    if (!entry) {
        ErrorMessageHandler()(this, QStringLiteral("'%1' is not a valid number.").arg(edit->text()));
        InEditExit = false;
        return false;
    }
    // Shows the value as it was accepted and clears the modified mark, so that leaving the box
    // after Enter does not commit a second time.
    edit->setText(Text(entry->Text));
    // A manual value counts only while its manual choice is selected.
    const TManualChoice* choice = ManualChoiceOfEdit(Number);
    if (!choice || RadioButtons[static_cast<size_t>(choice->ManualRadio)]->isChecked())
        WorkingSetup.*box.Field = entry->Code;
    InEditExit = false;
    return true;
}

void TKalvexProSetupFrame::ComboBoxChange(int Number)
{
    // An empty choice is -1, which the casts below would turn into a wrong code.
    const int index = ComboBoxes[static_cast<size_t>(Number)]->currentIndex();
    if (index < 0)
        return;
    const TListRule& list = ListRules()[static_cast<size_t>(Number - 1)];
    // For indexed lists item 0 is code 0. A contact list stores index + 1, since 0 would switch
    // the alarm off. The timer also stores index + 1, and just while its button is selected, so it
    // cannot overwrite another backlight code.
    if (list.Field())
        WorkingSetup.*list.Field() = static_cast<uint32_t>(index);
    else if (const TAlarmRule* alarm = AlarmOfContactList(Number))
        WorkingSetup.*alarm->ContactField = static_cast<uint32_t>(index + 1);
    else if (RadioButtons[6]->isChecked())
        WorkingSetup.BacklightMode = static_cast<uint32_t>(index + 1);
}

void TKalvexProSetupFrame::AlarmCheckBoxClick(int Alarm)
{
    const TAlarmRule& alarm = AlarmRules[Alarm];
    QComboBox* list = ComboBoxes[static_cast<size_t>(alarm.ContactList)];
    if (CheckBoxes[static_cast<size_t>(alarm.CheckBox)]->isChecked()) {
        // A contact code the list does not know shows no item; enabling the
        // alarm then takes the internal contact rather than storing "off".
        if (list->currentIndex() < 0)
            list->setCurrentIndex(0);
        // Item 0 is contact code 1, so an enabled alarm is not stored as 0.
        WorkingSetup.*alarm.ContactField = static_cast<uint32_t>(list->currentIndex() + 1);
    } else {
        // The list keeps its item, so ticking the box again brings the same contact back until
        // ShowSetup resets the list.
        WorkingSetup.*alarm.ContactField = 0;
    }
    EnableAlarmRows(Alarm);
}

void TKalvexProSetupFrame::RadioButton1Click() { ManualChoiceClick(0); }

void TKalvexProSetupFrame::RadioButton3Click() { ManualChoiceClick(1); }

// Choice is a position in ManualChoices. Both buttons of a pair lead here, and the selected one
// decides what is stored.
void TKalvexProSetupFrame::ManualChoiceClick(int Choice)
{
    const TManualChoice& choice = ManualChoices[Choice];
    const TFixedBox& box = EditBox(choice.Edit);
    if (RadioButtons[static_cast<size_t>(choice.AutoRadio)]->isChecked()) {
        // The text in the box stays as it is, so changing back to manual takes that value up
        // again.
        WorkingSetup.*box.Field = choice.AutoCode;
    } else {
        // The box's value; text that is no number (the operator was told when
        // leaving the box) leaves the field as it is.
        const std::optional<TBoxEntry> entry =
            CommitBoxText(box, Edits[static_cast<size_t>(choice.Edit)]->text().toStdString(), VoltageFactor());
        // No error box here. After ShowSetup has shown an automatic code, the box holds the
        // ShownWhenAuto value, so selecting manual without typing stores what is on view.
        if (entry)
            WorkingSetup.*box.Field = entry->Code;
    }
    // The box and its unit follow the new choice at once.
    ApplyEnabling();
}

void TKalvexProSetupFrame::RadioButton5Click()
{
    QComboBox* timer = ComboBoxes[15];
    // The positions 0 to 3 are buttons 5 to 8, in the order in which ShowSetup selects them.
    switch (CheckedRadio(5, 4)) {
    case 0:
        WorkingSetup.BacklightMode = BacklightOff;
        break;
    case 1:
        // A timer the list does not know shows no item: take the usual one.
        if (timer->currentIndex() < 0)
            timer->setCurrentIndex(BacklightShownWhenNoTimer);
        // The item plus one, as ShowSetup expects: the usual item 5 is stored as code 6.
        WorkingSetup.BacklightMode = static_cast<uint32_t>(timer->currentIndex() + 1);
        break;
    case 2:
        WorkingSetup.BacklightMode = BacklightOn;
        break;
    case 3:
        WorkingSetup.BacklightMode = BacklightAutomatic;
        break;
    default:
        break;
    }
    // Enables the timer list with button 6 and disables it with the other three.
    ApplyEnabling();
}

void TKalvexProSetupFrame::RadioButtonGroupClick(int Group)
{
    const TRadioGroupRule& group = RadioGroups[Group];
    // The position within the group is the code itself: button 14 in the group that starts at 13
    // gives 1.
    const int checked = CheckedRadio(group.First, group.Count);
    if (checked < 0)
        return;
    // Stored before the refresh below, because ShowSetup takes the voltage factor from this field.
    WorkingSetup.*group.Field = static_cast<uint32_t>(checked);
    // A new prescaler shows every main-battery voltage again; codes stay.
    if (Group == PrescalerGroup)
        ShowSetup();
}

void TKalvexProSetupFrame::CheckBox6Click(QCheckBox* Clicked)
{
    // Bit i belongs to check box 6 + i, so with all seven ticked the mask is 127, the default. The
    // mask is built anew from the boxes, so stored bits that have no box are dropped at the first
    // click.
    uint32_t mask = 0;
    for (int i = 0; i < ReadoutCount; ++i)
        if (CheckBoxes[static_cast<size_t>(ReadoutFirst + i)]->isChecked())
            mask |= 1U << i;
    // The display must show something: the last readout cannot be cleared.
    if (mask == 0) {
        // Ticking the box from code emits no clicked signal, so this handler is not entered again.
        Clicked->setChecked(true);
        // The box that was just cleared was the last one, so its own bit is the whole mask: for
        // check box 8 that is bit 2, a value of 4.
        for (int i = 0; i < ReadoutCount; ++i)
            if (CheckBoxes[static_cast<size_t>(ReadoutFirst + i)] == Clicked)
                mask = 1U << i;
    }
    WorkingSetup.DisplayParameter = mask;
}

void TKalvexProSetupFrame::CheckBox13Click()
{
    // Check box 13 is bit 0 and check box 14 bit 1, so both together give 3. Unlike the readouts,
    // 0 is allowed here.
    uint32_t mode = 0;
    for (int i = 0; i < CommunicationCount; ++i)
        if (CheckBoxes[static_cast<size_t>(CommunicationFirst + i)]->isChecked())
            mode |= 1U << i;
    WorkingSetup.CommunicationMode = mode;
}
