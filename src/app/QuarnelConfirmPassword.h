#pragma once

#include "app/PromptDialog.h"

// Asks for the installer lock password a second time. The password lives
// only in this dialog and the main window's field; it is never logged or kept.
class TConfirmPassword : public TPromptDialog {
public:
    explicit TConfirmPassword(QWidget* Parent = nullptr)
        : TPromptDialog({"Confirm Installer Lock Password", "Confirm password :", true, true, QSize(475, 97)}, Parent)
    {
        setObjectName("ConfirmPassword");
    }
    QString Password() const { return Text(); }
};
