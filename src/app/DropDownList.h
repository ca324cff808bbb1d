#pragma once

#include <QComboBox>

#include <functional>

// A drop-down list that says when its list closes, chosen or not, and
// whether it is dropped down now: the main window acts on the close and
// leaves some controls alone while a list is open.
class TDropDownList : public QComboBox {
public:
    using QComboBox::QComboBox;

    std::function<void()> OnCloseUp;
    bool DroppedDown() const { return Dropped; }

    void showPopup() override
    {
        Dropped = true;
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        if (!Dropped)
            return;
        Dropped = false;
        if (OnCloseUp)
            OnCloseUp();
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
        if (!Dropped && currentIndex() != before && OnCloseUp)
            OnCloseUp();
    }

    bool Dropped = false;
};
