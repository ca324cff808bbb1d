#pragma once

#include "setup/CommonFrameRecords.h"

#include <QFrame>
#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class TTabControl;

// The setup editor: four tabs of group boxes that show the working copy of a
// monitor's settings and write every change the operator makes straight back
// into it as setting codes. It does no device input or output; the setup
// dialog moves whole records in and out of WorkingSetup and asks it to show
// them. The text <-> code rules live in KalvexProSetupCodes.
class TKalvexProSetupFrame : public QFrame {
    Q_OBJECT
public:
    explicit TKalvexProSetupFrame(QWidget* Parent = nullptr);

    // The working copy; every handler writes straight into it.
    TKalvexProSetupRecord WorkingSetup;

    // Places the panels in their tab controls and sizes the frame; once,
    // right after creation.
    void ArrangeLayout();
    // Shows WorkingSetup in every control.
    void ShowSetup();
    // Default codes into the 42 settings; reserved slots keep their bytes.
    // Does not show them.
    void LoadDefaults();
    // The monitor reports the extended voltage input. Does not show.
    void SetExtendedVoltage(bool Value);
    bool HasExtendedVoltage() const { return ExtendedVoltage; }
    // Group boxes take input exactly when not locked.
    void SetLocked(bool Locked);
    // Takes the text of the edit box that has the focus, as leaving it would:
    // the dialog calls this before it reads WorkingSetup, so a typed value is
    // never lost. False when that text is not a number (the operator was told).
    bool CommitPendingEdit();

    // The scale of main-battery voltages now.
    int VoltageFactor() const;

    // Shows the panel of the selected tabs.
    void TabControl1Change();

    // Every error message of the editor goes through this, so that tests can
    // answer it; the default (also after an empty handler) is a modal error box.
    using TErrorMessage = std::function<void(QWidget* Parent, const QString& Text)>;
    static void SetErrorMessage(TErrorMessage Handler);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildControls();
    void PlaceControls();
    void ConnectHandlers();

    bool EditExit(int Number);
    void ComboBoxChange(int Number);
    void AlarmCheckBoxClick(int Alarm);
    void RadioButton1Click();
    void RadioButton3Click();
    void ManualChoiceClick(int Choice);
    void RadioButton5Click();
    void RadioButtonGroupClick(int Group);
    void CheckBox6Click(QCheckBox* Clicked);
    void CheckBox13Click();

    void ShowAlarm(int Alarm);
    void EnableAlarmRows(int Alarm);
    void ShowCode(QLineEdit* Box, int Number, uint32_t Code);
    void CheckRadio(int First, int Count, int Checked);
    int CheckedRadio(int First, int Count) const;
    void ApplyEnabling();

    bool ExtendedVoltage = false;
    bool InEditExit = false;
    int GroupSpacing = 7; // between stacked group boxes, scaled to the font

    TTabControl* TabControl1 = nullptr;
    TTabControl* TabControl2 = nullptr;
    TTabControl* TabControl3 = nullptr;
    std::array<QWidget*, 6> Panels{};
    // Indexed by the number in the control's name; index 0 is unused.
    std::array<QGroupBox*, 20> GroupBoxes{};
    std::array<QLineEdit*, 19> Edits{};
    std::array<QComboBox*, 18> ComboBoxes{};
    std::array<QCheckBox*, 15> CheckBoxes{};
    std::array<QRadioButton*, 18> RadioButtons{};
    std::array<QLabel*, 56> Labels{};
};
