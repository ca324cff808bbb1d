/*
 * Builds the two status texts purely from the values handed in and keeps no state, so equal input
 * gives an equal line.
 */
#include "app/StatusLine.h"

std::string IdleStatusText(const std::vector<std::string>& Ports, const std::vector<std::string>& Kits, int Answering)
{
    if (Ports.empty() && Kits.empty())
        return "No port or USB Interface Kit open";
    std::string text = "Open: ";
    // Empty only before the first entry and shared by both loops, so a kit listed without any port
    // gets no leading comma.
    const char* separator = "";
    for (const std::string& port : Ports) {
        text += separator + port;
        separator = ", ";
    }
    for (const std::string& kit : Kits) {
        text += separator + ("kit " + kit);
        separator = ", ";
    }
    text += " \xC2\xB7 " + std::to_string(Answering) + (Answering == 1 ? " device answering" : " devices answering");
    return text;
}

std::string ProgressText(const TProgress& Progress)
{
    if (Progress.Total <= 0)
        return Progress.Step + "...";
    return Progress.Step + ": " + std::to_string(Progress.Done) + " of " + std::to_string(Progress.Total);
}
