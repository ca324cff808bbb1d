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

private:
    bool Dropped = false;
};
