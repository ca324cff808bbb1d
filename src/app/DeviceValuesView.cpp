/*
 * Shows the named values of one device as a grouped, filtered tree with a painted chart of the
 * ticked ones, and keeps both current from a timer that runs while the window is shown. A tick
 * enters at Refresh, which settles the device, takes its listing into Model, rebuilds the tree or
 * rewrites the changed rows, and then adds a sample to ChartModel for the chart to paint. Model's
 * lines and RowItems run in parallel and row items carry their line's index, so they must be
 * renewed together. Filling marks the view's own item changes, so that they are not taken for the
 * operator's ticks.
 */
#include "app/DeviceValuesView.h"

#include "app/DropDownList.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

namespace {

QString Str(const std::string& Text) { return QString::fromStdString(Text); }

// ColumnCount stays last: it sizes the tree and bounds the loop in GreyRows. CaptionColumn also
// carries a row's check box and its line index.
enum TColumn { CaptionColumn, ValueColumn, UnitsColumn, RangeColumn, ColumnCount };

// The line a row item shows; group items have none.
constexpr int LineRole = Qt::UserRole + 1;

const QColor SeriesColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
    QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x17, 0xbe, 0xcf), QColor(0x8c, 0x56, 0x4b),
    QColor(0xe3, 0x77, 0xc2)};

// The index wraps round the palette, so with eight colours index 8 looks the same as index 0. It
// must not be negative.
QColor SeriesColour(int Index)
{
    constexpr int count = static_cast<int>(sizeof(SeriesColours) / sizeof(SeriesColours[0]));
    return SeriesColours[Index % count];
}

// The window manager's frame around a window: null while it has none (yet).
QMargins FrameOf(const QWidget& Window)
{
    // QRect's right and bottom are the last pixel inside, so the differences are plain border
    // widths: an outside of 0..655 around an inside of 8..647 gives 8 on both sides.
    const QRect outside = Window.frameGeometry();
    const QRect inside = Window.geometry();
    return {inside.left() - outside.left(), inside.top() - outside.top(), outside.right() - inside.right(),
        outside.bottom() - inside.bottom()};
}

QString NumberText(double Value) { return QString::number(Value, 'g', 5); }

// The value tree: Ctrl+C copies rows whole, as the Copy button does, not
// the current cell as the item views do by default.
class TValuesTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // While this is empty, the copy key falls through to the base class and its own handling.
    std::function<void()> OnCopy;

protected:
    void keyPressEvent(QKeyEvent* Event) override
    {
        if (Event->matches(QKeySequence::Copy) && OnCopy) {
            OnCopy();
            Event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(Event);
    }
};

} // namespace

// Works on the inside rectangle by first taking the frame off the available area. With 1920 x 1040
// available from 0,0 and a frame of 8, 31, 8, 8 (left, top, right, bottom), a 640 x 720 window at
// 1500,500 may have its left in 8..1272 and its top in 31..312, so it lands at 1272,312.
QRect FitFrameOn(const QRect& Geometry, const QMargins& Frame, const QRect& Available)
{
    const QRect room = Available.marginsRemoved(Frame);
    // The size is cut down before the position is clamped: that keeps each upper limit below from
    // falling under its lower one, which std::clamp requires. A window too large for the room ends
    // at its top left corner.
    QRect fitted(Geometry.topLeft(), Geometry.size().boundedTo(room.size()));
    fitted.moveLeft(std::clamp(fitted.left(), room.left(), room.right() - fitted.width() + 1));
    fitted.moveTop(std::clamp(fitted.top(), room.top(), room.bottom() - fitted.height() + 1));
    return fitted;
}

// ---------------------------------------------------------------------------
// The chart

TValueChart::TValueChart(const TValueChartData& ChartData, QWidget* Parent) : QWidget(Parent), Data(ChartData)
{
    setMinimumHeight(140);
    setAutoFillBackground(false);
}

void TValueChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics = fontMetrics();
    const std::vector<TChartSeries>& series = Data.Series();
    if (series.empty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, "Tick a value's box to chart it.");
        return;
    }

    // The legend: colour, name and the latest reading of each curve.
    int x = 6;
    int y = 4;
    const int line = metrics.height();
    for (const TChartSeries& s : series) {
        QString text = Str(s.Label) + ": ";
        // Only the newest sample counts: when it is a gap, the legend shows a dash and not an
        // older reading.
        const bool reading = !s.Samples.empty() && s.Samples.back().Valid;
        text += reading ? NumberText(s.Samples.back().Value) + (s.Units.empty() ? QString() : " " + Str(s.Units)) : "—";
        const int width = line + 4 + metrics.horizontalAdvance(text) + 12;
        // The test for x > 6 keeps an entry wider than the whole chart on the row it starts,
        // instead of leaving an empty row above it.
        if (x > 6 && x + width > this->width()) {
            x = 6;
            y += line + 2;
        }
        painter.fillRect(QRect(x, y + 2, line - 4, line - 4), SeriesColour(s.Colour));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QPoint(x + line, y + metrics.ascent()), text);
        x += width;
    }

    const double from = NowSeconds - TValueChartData::SpanSeconds;
    double low = 0, high = 1;
    // The result is not looked at: 0 and 1 are the starting range for a chart without valid
    // samples. toY divides by high - low, so the two must differ from here on.
    Data.ValueRange(from, low, high);
    // Five percent of room at both ends keeps the extremes off the frame: readings from 10 to 30
    // get an axis from 9 to 31.
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;

    // Measured after the padding, because the padded ends are what the axis labels print.
    const int left = std::max(metrics.horizontalAdvance(NumberText(low)), metrics.horizontalAdvance(NumberText(high))) + 10;
    // The plot starts under the last legend row and leaves one text line below it for the time
    // labels. With a line of 16 and a single legend row, a chart 200 high has its plot at 26, 150
    // high.
    const QRect plot(left, y + line + 6, width() - left - 8, height() - (y + line + 6) - line - 8);
    // Too small for axes: the legend drawn so far is all that is shown.
    if (plot.width() < 20 || plot.height() < 20)
        return;
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(plot);

    // The span fills the plot's width: with now at 400 s, from is 100 s, and a sample taken at 250
    // s falls in the middle.
    auto toX = [&](double Time) { return plot.left() + (Time - from) / TValueChartData::SpanSeconds * plot.width(); };
    // Widget coordinates grow downwards, so larger values are subtracted from the bottom edge.
    auto toY = [&](double Value) { return plot.bottom() - (Value - low) / (high - low) * plot.height(); };

    // Value axis: top, middle and bottom; time axis: a mark a minute.
    painter.setPen(palette().color(QPalette::Text));
    for (double v : {low, (low + high) / 2, high}) {
        const int at = static_cast<int>(toY(v));
        painter.drawText(QRect(0, at - line / 2, left - 4, line), Qt::AlignRight | Qt::AlignVCenter, NumberText(v));
    }
    // A span of 300 s gives 5 minutes and so 6 marks, from "-5 min" at the left edge to "now" at
    // the right.
    const int minutes = static_cast<int>(TValueChartData::SpanSeconds / 60);
    for (int m = 0; m <= minutes; ++m) {
        const int at = static_cast<int>(toX(from + m * 60.0));
        painter.setPen(palette().color(QPalette::Midlight));
        painter.drawLine(at, plot.top(), at, plot.bottom());
        painter.setPen(palette().color(QPalette::Text));
        const QString label = m == minutes ? QString("now") : QString("-%1 min").arg(minutes - m);
        const int width = metrics.horizontalAdvance(label);
        // Labels are centred on their mark, but the clamp pulls the outer ones in so that they are
        // not cut off at the widget's edges.
        painter.drawText(std::clamp(at - width / 2, 0, this->width() - width), plot.bottom() + 4 + metrics.ascent(), label);
    }

    // The curves, broken where a value was not received.
    painter.setRenderHint(QPainter::Antialiasing);
    // Keeps the pen's width and the dots from painting over the plot's frame and the labels
    // outside it.
    painter.setClipRect(plot.adjusted(1, 1, -1, -1));
    for (const TChartSeries& s : series) {
        QPainterPath path;
        bool drawing = false;
        for (const TChartSample& sample : s.Samples) {
            // A gap or a sample from before the axis ends the current stretch, and the next usable
            // sample starts a new one with moveTo. No line is therefore drawn across a gap.
            if (sample.Time < from || !sample.Valid) {
                drawing = false;
                continue;
            }
            const QPointF at(toX(sample.Time), toY(sample.Value));
            if (drawing)
                path.lineTo(at);
            else
                path.moveTo(at);
            drawing = true;
        }
        painter.setPen(QPen(SeriesColour(s.Colour), 2));
        painter.drawPath(path);
        // Readings with a gap on both sides draw no line: mark each reading.
        painter.setBrush(SeriesColour(s.Colour));
        // A path of a single moveTo paints nothing, so in valid, gap, valid, gap both readings
        // would be invisible without a dot. The first and last samples count as having a gap on
        // their open side, so a newly ticked value shows from its first reading.
        for (size_t i = 0; i < s.Samples.size(); ++i) {
            const TChartSample& sample = s.Samples[i];
            const bool alone = sample.Valid && sample.Time >= from && (i == 0 || !s.Samples[i - 1].Valid)
                && (i + 1 == s.Samples.size() || !s.Samples[i + 1].Valid);
            if (alone)
                painter.drawEllipse(QPointF(toX(sample.Time), toY(sample.Value)), 2.5, 2.5);
        }
        // Without this the next series' drawPath would fill the area under its curve with this
        // brush.
        painter.setBrush(Qt::NoBrush);
    }
}

// ---------------------------------------------------------------------------
// The window

TDeviceValuesView::TDeviceValuesView(TDeviceList& DeviceList, std::function<TDevice*()> FollowedDevice, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Devices(DeviceList), Followed(std::move(FollowedDevice))
{
    setObjectName("DeviceValues");
    setWindowTitle("Device Values");
    // The time base of the chart: sample times and the chart's "now" both come from this clock.
    Clock.start();

    auto* deviceLabel = new QLabel("Device :", this);
    DevicePicker = new TDropDownList(this);
    DevicePicker->setObjectName("DevicePicker");
    DevicePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    DevicePicker->OnCloseUp = [this] { Picked(); };
    deviceLabel->setBuddy(DevicePicker);
    StateLabel = new QLabel(this);
    StateLabel->setObjectName("StateLabel");
    auto* filterLabel = new QLabel("Filter :", this);
    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName("FilterEdit");
    FilterEdit->setClearButtonEnabled(true);
    FilterEdit->setPlaceholderText("caption, name or group");
    filterLabel->setBuddy(FilterEdit);
    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    CopyButton = new QPushButton("Copy", this);
    CopyButton->setObjectName("CopyButton");
    CopyButton->setToolTip("Copies the selected rows, or every row shown when none is selected");
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyRows(); });

    auto* tree = new TValuesTree(this);
    tree->OnCopy = [this] { CopyRows(); };
    Tree = tree;
    Tree->setObjectName("ValuesTree");
    Tree->setColumnCount(ColumnCount);
    Tree->setHeaderLabels({"Value", "Reading", "Units", "Range"});
    Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tree->setUniformRowHeights(true); // cheap layout of a few hundred rows
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    Tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    Tree->header()->resizeSection(CaptionColumn, 240);
    Tree->header()->resizeSection(ValueColumn, 130);
    connect(Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int Column) { ItemChanged(Item, Column); });
    connect(Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) { ShowContextMenu(At); });

    // The chart holds a reference to ChartModel. As a child widget it is deleted by the QWidget
    // base, after this class's members are gone, so a destructor added to it must not read the
    // data.
    Chart = new TValueChart(ChartModel, this);
    Chart->setObjectName("Chart");

    auto* top = new QHBoxLayout;
    top->addWidget(deviceLabel);
    top->addWidget(DevicePicker, 1);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(FilterEdit, 1);
    filterRow->addWidget(CopyButton);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(Tree);
    split->addWidget(Chart);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    auto* form = new QVBoxLayout(this);
    form->addLayout(top);
    form->addWidget(StateLabel);
    form->addLayout(filterRow);
    form->addWidget(split, 1);
    resize(640, 720);

    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName("RefreshTimer");
    // The list's own tick runs at this pace; reading faster shows nothing new.
    RefreshTimer->setInterval(500);
    // Only connected here; showEvent starts the timer and hideEvent stops it.
    connect(RefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
    // Connected starts out true, so this call passes the unchanged-state return and really sets
    // the state as well as the label.
    ShowConnected(false);
    // With no rows yet, this disables the Copy button.
    ApplyFilter();
}

void TDeviceValuesView::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // Spontaneous show events come from the window system, as when a minimised window is restored.
    // The window is then left where it is.
    if (!Event->spontaneous()) {
        // Opened first over the main window, later where it was left; on
        // the screen either way.
        if (!Placed && parentWidget()) {
            QRect over = geometry();
            over.moveCenter(parentWidget()->window()->geometry().center());
            setGeometry(over);
        }
        Placed = true;
        // Set before the fit, which clears it again when the frame is already known.
        Placing = true;
        FitOnScreen();
    }
    // Read at once, so that the window does not open with old contents until the first tick.
    Refresh();
    RefreshTimer->start();
}

void TDeviceValuesView::moveEvent(QMoveEvent* Event)
{
    QWidget::moveEvent(Event);
    // A move or resize is where the arrival of the frame becomes visible. The comparison lets
    // moves under an unchanged frame pass, so the operator's dragging is not undone.
    if (Placing && FrameOf(*this) != PlacedWithFrame)
        FitOnScreen();
}

void TDeviceValuesView::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    if (Placing && FrameOf(*this) != PlacedWithFrame)
        FitOnScreen();
}

void TDeviceValuesView::FitOnScreen()
{
    QMargins frame = FrameOf(*this);
    // Until the window manager has framed this window, its frame is taken
    // to be the main window's.
    const bool known = !frame.isNull();
    if (!known && parentWidget())
        frame = FrameOf(*parentWidget()->window());
    // The screen it opens on: the one under its middle, else its own.
    QScreen* on = QGuiApplication::screenAt(geometry().center());
    if (!on)
        on = screen();
    const QRect fitted = FitFrameOn(geometry(), frame, on->availableGeometry());
    // Records the window's own frame, not the one borrowed from the main window. A null frame kept
    // here is what lets moveEvent and resizeEvent notice the real one.
    PlacedWithFrame = FrameOf(*this);
    // A frame once known does not change: the fit is done.
    Placing = !known;
    // Comes last because setGeometry can deliver move and resize events before it returns, and
    // their handlers read Placing and PlacedWithFrame.
    if (fitted != geometry())
        setGeometry(fitted);
}

// Sampling stops with the timer while Clock runs on, so earlier readings have aged by the hidden
// time when the view is shown again.
void TDeviceValuesView::hideEvent(QHideEvent* Event)
{
    // A closed view costs nothing.
    RefreshTimer->stop();
    QWidget::hideEvent(Event);
}

// Looks the device up by instance on each call and keeps no pointer, since the list may drop the
// device between ticks. An instance of 0 means that none is shown.
TDevice* TDeviceValuesView::ShownDevice()
{
    const int index = ShownInstance ? Devices.IndexOfInstance(ShownInstance) : -1;
    return index >= 0 ? &Devices.Devices(index) : nullptr;
}

void TDeviceValuesView::Refresh()
{
    // Goes first, because it may change which device the rest of the refresh reads.
    RefreshPicker();
    TDevice* device = ShownDevice();
    const bool connected = device && device->Connected;
    // A device that is not heard has lost its values (the list resets them):
    // the lines keep the last ones received.
    if (connected) {
        // Updated only while the device is heard, so the last name remains for the state line and
        // the picker after it is gone.
        ShownText = DevicePickerText(*device);
        if (Model.Update(device->ListValues(), ChangedLines)) {
            Rebuild();
        } else {
            // Setting a caption emits itemChanged for the very column that holds the check box;
            // the flag makes ItemChanged ignore it.
            Filling = true;
            for (size_t index : ChangedLines)
                ShowLine(index);
            Filling = false;
        }
    }
    // Follows the model's update, as the state text says whether the device lists no values.
    ShowConnected(connected);
    const double now = Clock.elapsed() / 1000.0;
    // Runs while disconnected too, which records gaps and lets the time axis move on. At two
    // samples a second, a full span holds about 600 per series.
    ChartModel.Sample(Model, now, connected);
    Chart->SetNow(now);
    if (!ChartModel.Series().empty())
        Chart->update();
}

void TDeviceValuesView::RefreshPicker()
{
    // A device dropped from the list and heard again is a new entry at the
    // same place: the view stays with it.
    if (ShownInstance && !ShownDevice())
        for (int i = 0; i < Devices.Count(); ++i) {
            const TDevice& d = Devices.Devices(i);
            // The type must match as well as the place, so a different kind of device answering at
            // the same address is not taken for the one shown.
            if (d.Kind == ShownLocation.Kind && d.PortID == ShownLocation.PortID && d.Address == ShownLocation.Address
                && d.DeviceType == ShownType) {
                // Only the instance is replaced. Show is not called, because it would clear the
                // lines and the chart, which here go on for the same device.
                ShownInstance = d.Instance;
                break;
            }
        }

    if (!Chosen) {
        // The followed device while there is one; else what is shown, even
        // gone, so that its last values stay; else the first device.
        const TDevice* followed = Followed ? Followed() : nullptr;
        // With 7 shown and 9 followed, 9 is wanted; with nothing followed, 7 stays, even if it has
        // left the list. The first device is taken only when nothing has been shown yet.
        uint64_t wanted = ShownInstance;
        if (followed)
            wanted = followed->Instance;
        else if (!ShownInstance && Devices.Count() > 0)
            wanted = Devices.Devices(0).Instance;
        if (wanted != ShownInstance)
            Show(wanted);
    }

    std::vector<TPickerEntry> entries;
    bool shownListed = false;
    for (int i = 0; i < Devices.Count(); ++i) {
        const TDevice& d = Devices.Devices(i);
        entries.push_back({d.Instance, DevicePickerText(d), d.Identified()});
        shownListed = shownListed || d.Instance == ShownInstance;
    }
    // The shown device has left the list: it gets an entry of its own under its last known name.
    if (ShownInstance && !shownListed)
        entries.push_back({ShownInstance, ShownText});
    // An open list is left alone: its rows must not move under the pointer.
    if (entries == PickerEntries || DevicePicker->DroppedDown())
        return;
    // Stored only when the picker is really refilled. A change held back by an open list thus
    // still differs at the next refresh and is applied once the list is closed.
    PickerEntries = entries;
    // Clearing and filling move the current index; the blocker keeps the picker's signals quiet
    // until the function returns.
    const QSignalBlocker quiet(DevicePicker);
    DevicePicker->clear();
    // Stays -1, no selection, when no device is shown.
    int current = -1;
    for (const TPickerEntry& entry : entries) {
        if (entry.Instance == ShownInstance)
            current = DevicePicker->count();
        DevicePicker->addItem(Str(entry.Text), QVariant::fromValue<qulonglong>(entry.Instance));
        if (!entry.Identified)
            DevicePicker->setItemData(DevicePicker->count() - 1, DevicePicker->palette().color(QPalette::Disabled,
                QPalette::Text), Qt::ForegroundRole);
    }
    DevicePicker->setCurrentIndex(current);
}

void TDeviceValuesView::Picked()
{
    const int index = DevicePicker->currentIndex();
    if (index < 0)
        return;
    const uint64_t instance = DevicePicker->itemData(index).toULongLong();
    // Set even when the operator picks the device already shown: that pins it, and the view stops
    // following the main window.
    Chosen = true;
    if (instance != ShownInstance) {
        Show(instance);
        // Fills the tree at once instead of at the next tick.
        Refresh();
    }
}

void TDeviceValuesView::Show(uint64_t Instance)
{
    // Set before ShownDevice is called, which looks up this instance.
    ShownInstance = Instance;
    if (const TDevice* device = ShownDevice()) {
        // Kept for RefreshPicker, which finds the device by them after it has been dropped and
        // heard again.
        ShownLocation = {device->Kind, device->PortID, device->Address};
        ShownType = device->DeviceType;
        ShownText = DevicePickerText(*device);
    }
    // The model is emptied before Rebuild, so the tree comes out empty until the next listing.
    // Clearing the chart as well keeps one device's ticks from passing to another's values of the
    // same name.
    Model.Clear();
    ChartModel.Clear();
    Rebuild();
    Chart->update();
}

void TDeviceValuesView::Rebuild()
{
    Filling = true;
    // Deletes the items that RowItems points to, so both are cleared together.
    Tree->clear();
    RowItems.clear();
    std::map<std::string, QTreeWidgetItem*> groups; // by group, and by group and subgroup
    auto groupItem = [&](QTreeWidgetItem* Parent, const std::string& Key, const std::string& Caption) {
        // A reference into the map: the slot is null the first time a key is asked for, and the
        // new item is stored through it. Groups therefore appear in the order in which the lines
        // first name them.
        QTreeWidgetItem*& item = groups[Key];
        if (!item) {
            item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(Tree);
            item->setText(CaptionColumn, Str(Caption));
            // Enabled but not selectable or checkable, so a group takes no part in copying or
            // charting.
            item->setFlags(Qt::ItemIsEnabled);
            item->setFirstColumnSpanned(true);
            item->setExpanded(true);
        }
        return item;
    };
    const std::vector<TValueLine>& lines = Model.Lines();
    RowItems.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const TValueLine& line = lines[i];
        // Lines without a group share the key "", shown as "Other". A group really named "Other"
        // has its own key and its own item.
        QTreeWidgetItem* parent = groupItem(nullptr, line.Group, line.Group.empty() ? "Other" : line.Group);
        // The newline keeps subgroup keys apart from group keys: "Limits" under "Motor" is
        // "Motor\nLimits", distinct from a group "Limits" and from "Limits" under "Pump".
        if (!line.Subgroup.empty())
            parent = groupItem(parent, line.Group + '\n' + line.Subgroup, line.Subgroup);
        auto* item = new QTreeWidgetItem(parent);
        // ItemChanged finds the line through this index, which holds until the lines themselves
        // are replaced and the tree is rebuilt.
        item->setData(CaptionColumn, LineRole, static_cast<qulonglong>(i));
        item->setToolTip(CaptionColumn, Str(line.Name));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (line.Chartable) {
            flags |= Qt::ItemIsUserCheckable;
            // The chart's series are the record of what is ticked, so the boxes come back after a
            // rebuild for the same device.
            item->setCheckState(CaptionColumn, ChartModel.Has(line.Name) ? Qt::Checked : Qt::Unchecked);
        }
        item->setFlags(flags);
        // Must come before ShowLine, which reads the item from RowItems by the same index.
        RowItems.push_back(item);
        ShowLine(i);
    }
    for (auto& [key, item] : groups)
        item->setExpanded(true);
    // New items start out visible, so the filter has to be applied again.
    ApplyFilter();
    // New items also start in normal colours. When a device is first heard, Connected is still
    // false here, so the rows are greyed until ShowConnected turns them back later in the same
    // refresh.
    if (!Connected)
        GreyRows();
    Filling = false;
}

// Index must be valid in both Model and RowItems, and the caller must have set Filling, because
// each setText may emit itemChanged.
void TDeviceValuesView::ShowLine(size_t Index)
{
    const TValueLine& line = Model.Lines()[Index];
    QTreeWidgetItem* item = RowItems[Index];
    item->setText(CaptionColumn, Str(line.Caption));
    item->setText(ValueColumn, Str(line.Value));
    item->setText(UnitsColumn, Str(line.Units));
    item->setText(RangeColumn, Str(line.Range));
}

void TDeviceValuesView::ShowConnected(bool IsConnected)
{
    QString state;
    if (!ShownInstance)
        state = Devices.Count() ? "No device shown: pick one." : "No device in the list.";
    else if (IsConnected)
        state = Str(ShownText) + (Model.Lines().empty() ? ": connected; it lists no values" : ": connected");
    else
        state = Str(ShownText) + ": not connected; the last values received are greyed";
    if (StateLabel->text() != state)
        StateLabel->setText(state);
    // The text above may change without a change of state, as when another device is shown;
    // recolouring all rows is kept for a real change.
    if (IsConnected == Connected)
        return;
    Connected = IsConnected;
    GreyRows();
}

void TDeviceValuesView::GreyRows()
{
    // Restored to its former value, not to false: Rebuild calls this while it is itself filling.
    const bool filling = Filling;
    Filling = true;
    // An empty brush gives the items back the normal text colour.
    const QBrush brush = Connected ? QBrush() : QBrush(palette().color(QPalette::Disabled, QPalette::Text));
    for (QTreeWidgetItemIterator it(Tree); *it; ++it)
        for (int column = 0; column < ColumnCount; ++column)
            (*it)->setForeground(column, brush);
    Filling = filling;
}

void TDeviceValuesView::ApplyFilter()
{
    const std::string filter = FilterEdit->text().toStdString();
    // Rows first, since a group's visibility is worked out from the hidden state of its rows.
    for (size_t i = 0; i < RowItems.size(); ++i)
        RowItems[i]->setHidden(!TDeviceValues::Matches(Model.Lines()[i], filter));
    // A group is shown while any of its rows is.
    std::function<bool(QTreeWidgetItem*)> anyShown = [&](QTreeWidgetItem* Group) {
        bool shown = false;
        for (int i = 0; i < Group->childCount(); ++i) {
            QTreeWidgetItem* child = Group->child(i);
            // A child with children is a subgroup. It is settled before its state is read, and
            // outside the || below, so that later subgroups are still updated once one row is
            // known to be shown.
            if (child->childCount() > 0)
                child->setHidden(!anyShown(child));
            shown = shown || !child->isHidden();
        }
        return shown;
    };
    bool any = false;
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = Tree->topLevelItem(i);
        group->setHidden(!anyShown(group));
        any = any || !group->isHidden();
    }
    CopyButton->setEnabled(any);
}

std::string TDeviceValuesView::CopiedText() const
{
    std::vector<const TValueLine*> selected;
    std::vector<const TValueLine*> shown;
    for (size_t i = 0; i < RowItems.size(); ++i) {
        // A row hidden by the filter may still be selected; it is left out. If the only selected
        // row is hidden, all the shown rows are copied.
        if (RowItems[i]->isHidden())
            continue;
        shown.push_back(&Model.Lines()[i]);
        if (RowItems[i]->isSelected())
            selected.push_back(&Model.Lines()[i]);
    }
    // The order is that of the model's lines, not the order in which rows were selected.
    return TDeviceValues::CopyText(selected.empty() ? shown : selected);
}

void TDeviceValuesView::CopyRows()
{
    const std::string text = CopiedText();
    // With nothing to copy, the clipboard keeps what it holds.
    if (!text.empty())
        QApplication::clipboard()->setText(Str(text));
}

QTreeWidgetItem* TDeviceValuesView::ItemOf(const std::string& Name) const
{
    const int index = Model.IndexOf(Name);
    return index >= 0 ? RowItems[static_cast<size_t>(index)] : nullptr;
}

void TDeviceValuesView::ItemChanged(QTreeWidgetItem* Item, int Column)
{
    // Lets through only a change to the caption column of a chartable row that the view did not
    // make itself, which leaves the ticking of its box.
    if (Filling || Column != CaptionColumn || !(Item->flags() & Qt::ItemIsUserCheckable))
        return;
    const TValueLine& line = Model.Lines()[Item->data(CaptionColumn, LineRole).toULongLong()];
    if (Item->checkState(CaptionColumn) == Qt::Checked)
        ChartModel.Add(line);
    else
        ChartModel.Remove(line.Name);
    Chart->update();
}

void TDeviceValuesView::ShowContextMenu(const QPoint& At)
{
    QMenu menu(this);
    QAction* copy = menu.addAction("Copy");
    copy->setShortcut(QKeySequence::Copy);
    // The same condition under which CopyRows does anything.
    copy->setEnabled(!CopiedText().empty());
    connect(copy, &QAction::triggered, this, [this] { CopyRows(); });
    QTreeWidgetItem* item = Tree->itemAt(At);
    // Charting goes through the row's check box, so ItemChanged does the work and the box agrees
    // with the chart.
    if (item && (item->flags() & Qt::ItemIsUserCheckable)) {
        const bool charted = item->checkState(CaptionColumn) == Qt::Checked;
        QAction* chart = menu.addAction(charted ? "Remove from Chart" : "Add to Chart");
        connect(chart, &QAction::triggered, this,
            [item, charted] { item->setCheckState(CaptionColumn, charted ? Qt::Unchecked : Qt::Checked); });
    }
    // At is in the viewport's coordinates, not the tree's, whose header lies above the viewport.
    menu.exec(Tree->viewport()->mapToGlobal(At));
}
