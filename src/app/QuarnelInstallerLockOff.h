#pragma once

#include "app/PromptDialog.h"

// Asks for the password that unlocks a locked monitor.
class TInstallerLockOff : public TPromptDialog {
public:
    explicit TInstallerLockOff(QWidget* Parent = nullptr)
        : TPromptDialog({"Disable Installer Lock", "Installer lock password :", true, true, QSize(477, 99)}, Parent)
    {
        setObjectName("InstallerLockOff");
    }
    QString Password() const { return Text(); }
};
