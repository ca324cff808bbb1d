/*
 * Parses a device selector, matches it against a list of found devices and words devices for
 * messages. ChooseDevice runs Fits over the list and gives an index only when exactly one device
 * fits and is ready. No state is kept between calls, so the choice can be repeated as the list
 * changes. Index and Candidates are positions in the list passed in, so sorting it with
 * PlaceBefore belongs before the choice, not after it.
 */
#include "cli/DeviceSelection.h"

#include "common/Common.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace {

std::string Upper(std::string Text)
{
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (auto& c : Text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

bool Fits(const TFoundDevice& Device, const std::optional<TDeviceSelector>& Selector)
{
    // Only this case looks at Monitor: with a selector a device of any kind fits, and without an
    // address every device on the port does.
    if (!Selector)
        return Device.Monitor;
    return Upper(Device.Port) == Upper(Selector->Port) && (!Selector->Address || *Selector->Address == Device.Address);
}

} // namespace

std::optional<TDeviceSelector> ParseDeviceSelector(const std::string& Text, std::string& Error)
{
    // Without a colon this is npos, and substr then takes the whole text as the port.
    const size_t colon = Text.find(':');
    TDeviceSelector selector;
    selector.Port = Text.substr(0, colon);
    if (selector.Port.empty() ||
        !std::all_of(selector.Port.begin(), selector.Port.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
        Error = "--device: \"" + Text + "\" names no port; give a port (COM1 or a kit's serial number), optionally with :ADDR";
        return std::nullopt;
    }
    // Serial ports are named in capitals; a kit's serial number is kept as given.
    if (Upper(selector.Port).compare(0, 3, "COM") == 0)
        selector.Port = Upper(selector.Port);
    if (colon != std::string::npos) {
        const std::string address = Text.substr(colon + 1);
        // The tests run in this order so that std::stoi sees one to three digits and can't throw.
        // "COM1:" fails as empty, "COM1:128" on the range, and "COM1:017" gives address 17.
        if (address.empty() || address.size() > 3 ||
            !std::all_of(address.begin(), address.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            std::stoi(address) > 127) {
            Error = "--device: \"" + Text + "\" has no bus address after the colon; give 0 to 127";
            return std::nullopt;
        }
        selector.Address = std::stoi(address);
    }
    return selector;
}

std::string SelectorText(const TDeviceSelector& Selector)
{
    return Selector.Address ? Selector.Port + ":" + std::to_string(*Selector.Address) : Selector.Port;
}

std::string FoundDeviceText(const TFoundDevice& Device)
{
    const std::string type = "type " + std::to_string(Device.DeviceType);
    // One line of a list that the command prints: the kit's serial number and
    // the model's name come from outside.
    return EscapeControls(Device.Port) + ":" + std::to_string(Device.Address) + " " +
           (Device.Model.empty() ? type : EscapeControls(Device.Model) + " (" + type + ")");
}

std::string ReadinessText(const TFoundDevice& Device)
{
    if (Device.Ready && Device.Heard)
        return {};
    // Comes first, so a device that has gone silent gets this text alone, even when Ready is set.
    if (!Device.Heard)
        return "not heard any more";
    std::vector<std::string> lacks;
    if (!Device.Identified)
        lacks.push_back("identification not complete (version unknown)");
    if (Device.HasLock && !Device.LockKnown)
        lacks.push_back("lock state unknown");
    if (Device.ValuesMissing > 0)
        lacks.push_back(std::to_string(Device.ValuesMissing) + " of " + std::to_string(Device.Values) +
                        " values not yet received");
    // Not ready, yet none of the tests above found a reason: the text must not be empty, since
    // empty means ready.
    if (lacks.empty())
        return "its data not yet complete";
    std::string text;
    for (const std::string& lack : lacks)
        text += (text.empty() ? "" : ", ") + lack;
    return text;
}

bool PlaceBefore(const TFoundDevice& A, const TFoundDevice& B)
{
    // "COM" and its number, else the whole name after every serial port.
    const auto key = [](const std::string& Port) {
        const std::string upper = Upper(Port);
        // At most three digits count as a port number, which keeps std::stoi in range. COM2 gives
        // (0, 2, "") and COM10 gives (0, 10, ""), so 2 comes first; COM1000 sorts by name among
        // the rest.
        const bool com = upper.compare(0, 3, "COM") == 0 && upper.size() > 3 && upper.size() <= 6 &&
                         std::all_of(upper.begin() + 3, upper.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        return std::make_tuple(com ? 0 : 1, com ? std::stoi(upper.substr(3)) : 0, com ? std::string() : Port);
    };
    return std::make_tuple(key(A.Port), A.Address) < std::make_tuple(key(B.Port), B.Address);
}

TDeviceChoice ChooseDevice(const std::vector<TFoundDevice>& Found, const std::optional<TDeviceSelector>& Selector)
{
    TDeviceChoice choice;
    for (size_t i = 0; i < Found.size(); ++i)
        if (Fits(Found[i], Selector))
            choice.Candidates.push_back(static_cast<int>(i));
    // Ambiguity is settled before readiness: two fitting devices are ambiguous even if just one is
    // ready. A single one not yet ready stays Waiting with Index -1, but is listed in Candidates.
    if (choice.Candidates.size() > 1) {
        choice.Outcome = TDeviceChoice::TOutcome::Ambiguous;
    } else if (choice.Candidates.size() == 1 && Found[static_cast<size_t>(choice.Candidates.front())].Ready) {
        choice.Outcome = TDeviceChoice::TOutcome::Chosen;
        choice.Index = choice.Candidates.front();
    }
    return choice;
}
