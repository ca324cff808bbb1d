/*
 * Turns an attempt to lock the settings file into text for the operator: a Busy result gives a
 * message, other results an empty string.
 */
#include "common/SettingsLock.h"

std::string TSettingsLock::Take(const std::string& SettingsFile)
{
    if (Lock.TryTake(SettingsFile) != TFileLock::Busy)
        return std::string();
    return "Quarnel is already running with the settings file \"" + SettingsFile + "\" (" +
        TFileLock::ProcessText(Lock.Holder()) + "). Use that window, or close it before starting Quarnel again.";
}
