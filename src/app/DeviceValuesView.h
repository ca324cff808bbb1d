#pragma once

#include "app/DeviceValues.h"
#include "devices/DeviceList.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TDropDownList;

// Where a window of Geometry (its inside) goes so that its frame, Frame
// around it, lies on Available: no larger than fits, moved no further than
// it must.
QRect FitFrameOn(const QRect& Geometry, const QMargins& Frame, const QRect& Available);

// The recent readings of the charted values: one curve per value on a
// common, self-scaling axis over the last minutes, a legend above.
class TValueChart : public QWidget {
public:
    TValueChart(const TValueChartData& Data, QWidget* Parent = nullptr);
    // Where the time axis ends ("now"), on the data's clock.
    void SetNow(double Now) { NowSeconds = Now; }
    QSize sizeHint() const override { return {480, 200}; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    const TValueChartData& Data;
    double NowSeconds = 0;
};

// A window with every named value of one device of the list, as the
// device's family last heard it: picked from the devices the list holds,
// grouped as the catalogue groups them, filtered, copied as text, some
// charted. It reads the family's state twice a second while it is shown and
// sends nothing to the device.
class TDeviceValuesView : public QWidget {
public:
    // Followed gives the device the main window follows, or null: the view
    // shows it until the operator picks another.
    TDeviceValuesView(TDeviceList& Devices, std::function<TDevice*()> Followed, QWidget* Parent = nullptr);

    // Reads the shown device's values again; the timer calls it.
    void Refresh();
    // The device shown, or null when it has left the list.
    TDevice* ShownDevice();
    // What Copy puts on the clipboard: the selected rows shown, or every row
    // shown when none of them is selected; tab-separated lines.
    std::string CopiedText() const;
    void CopyRows();
    // The row item of a value, or null.
    QTreeWidgetItem* ItemOf(const std::string& Name) const;
    const TDeviceValues& Values() const { return Model; }
    const TValueChartData& ChartData() const { return ChartModel; }

    TDropDownList* DevicePicker = nullptr;
    QLabel* StateLabel = nullptr;
    QLineEdit* FilterEdit = nullptr;
    QPushButton* CopyButton = nullptr;
    QTreeWidget* Tree = nullptr;
    TValueChart* Chart = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    struct TPickerEntry {
        uint64_t Instance = 0;
        std::string Text;
        bool Identified = true; // else greyed: a device that never answered its identification
        bool operator==(const TPickerEntry& Other) const
        {
            return Instance == Other.Instance && Text == Other.Text && Identified == Other.Identified;
        }
    };

    void RefreshPicker();
    void Picked();
    void Show(uint64_t Instance);
    void Rebuild();
    void ShowLine(size_t Index);
    void ShowConnected(bool Connected);
    // The rows in the colours of the device's state: greyed while it is not heard.
    void GreyRows();
    void ApplyFilter();
    void ItemChanged(QTreeWidgetItem* Item, int Column);
    void ShowContextMenu(const QPoint& At);
    // Puts the window, frame and all, on the available part of its screen.
    void FitOnScreen();

    TDeviceList& Devices;
    std::function<TDevice*()> Followed;
    TDeviceValues Model;
    TValueChartData ChartModel;
    std::vector<QTreeWidgetItem*> RowItems; // one per line of the model
    std::vector<TPickerEntry> PickerEntries;
    std::vector<size_t> ChangedLines;
    QTimer* RefreshTimer = nullptr;
    QElapsedTimer Clock;

    uint64_t ShownInstance = 0;
    // Where the shown device is heard: a device that the list dropped and
    // found again is a new entry at the same place.
    TLocation ShownLocation;
    int32_t ShownType = -1;
    std::string ShownText;
    bool Chosen = false; // the operator picked the device; the followed one no longer decides
    bool Connected = true;
    bool Filling = false; // the view itself is changing items
    bool Placed = false; // opened before: it opens where it was left
    // Shown, and the window manager has not yet told the frame's size: the
    // fit is made again once it has.
    bool Placing = false;
    QMargins PlacedWithFrame;
};
