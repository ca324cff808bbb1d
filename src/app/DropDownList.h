#pragma once

#include <QAbstractItemView>
#include <QComboBox>

#include <functional>

// A drop-down list that says when its list closes, chosen or not, and
// whether it is dropped down now: the main window acts on the close and
// leaves some controls alone while a list is open.
class TDropDownList : public QComboBox {
public:
    explicit TDropDownList(QWidget* Parent = nullptr) : QComboBox(Parent)
    {
        // A pick from the open list closes the list first and only then sets
        // the new item: the close-up is reported once the box holds it.
        connect(this, &QComboBox::activated, this, [this] { FinishCloseUp(); });
    }

    std::function<void()> OnCloseUp;
    bool DroppedDown() const { return Dropped; }

    void showPopup() override
    {
        QComboBox::showPopup();
        // An empty list shows no popup, and then no list is open.
        Dropped = view()->isVisible();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        if (!Dropped)
            return;
        Dropped = false;
        CloseUpDue = true;
        // Closed without a pick (Escape, a click elsewhere): no activation
        // follows, so the close-up is reported once this event is done.
        QMetaObject::invokeMethod(this, [this] { FinishCloseUp(); }, Qt::QueuedConnection);
    }

protected:
    // Arrow keys, a typed letter or the mouse wheel pick an item without
    // opening the list: that is a choice all the same, or the selector would
    // show one item while the window works with another.
    void keyPressEvent(QKeyEvent* Event) override
    {
        PickedInPlace([&] { QComboBox::keyPressEvent(Event); });
    }
    void wheelEvent(QWheelEvent* Event) override
    {
        PickedInPlace([&] { QComboBox::wheelEvent(Event); });
    }

private:
    template <class THandler>
    void PickedInPlace(const THandler& Handler)
    {
        const int before = currentIndex();
        Handler();
        if (!Dropped && !CloseUpDue && currentIndex() != before && OnCloseUp)
            OnCloseUp();
    }

    void FinishCloseUp()
    {
        if (!CloseUpDue)
            return;
        CloseUpDue = false;
        if (OnCloseUp)
            OnCloseUp();
    }

    bool Dropped = false;
    bool CloseUpDue = false; // the list has closed; its close-up is not reported yet
};
