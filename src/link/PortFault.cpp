/*
 * Turns a failed port open into the sentence shown to the operator. TPortFaults::Describe first
 * looks for a kept answer under the port's ID; failing that, it gathers the holders or the group,
 * has DescribePortOpenFailure word them, and keeps the result. The wording function does no
 * lookups itself, so its text depends on its arguments alone.
 */
#include "link/PortFault.h"

namespace {

std::string Joined(const std::vector<std::string>& Items)
{
    std::string text;
    for (const std::string& item : Items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

TPortFault DescribePortOpenFailure(const std::string& Label, const std::string& Path, const TPortOpenError& Error,
                                   const std::vector<std::string>& Holders, const TPortGroup& Group)
{
    // Label "COM5" with path "/dev/ttyUSB0" reads "COM5 (/dev/ttyUSB0)"; a port without a device
    // path goes by its label alone.
    const std::string port = Path.empty() ? Label : Label + " (" + Path + ")";
    TPortFault fault;
    switch (Error.Kind) {
    case TPortOpenFailure::None:
        break;
    case TPortOpenFailure::Absent:
        fault.Absent = true;
        fault.Text = port + " does not exist.";
        break;
    case TPortOpenFailure::Denied:
        fault.Text = port + " cannot be opened: " + Error.SystemText + "; add your user to the group that owns " + Path +
            " (usually dialout) and log in again";
        // Lack of group access is tested first, because joining such a group would not help; the
        // group's name is added only where it differs from the "dialout" already suggested.
        if (!Group.Name.empty() && !Group.MayReadWrite)
            fault.Text += "; its group " + Group.Name + " may not read and write it either: ask your administrator for access";
        else if (!Group.Name.empty() && Group.Name != "dialout")
            fault.Text += "; here that group is " + Group.Name;
        fault.Text += ".";
        break;
    case TPortOpenFailure::Busy:
        fault.Text = port + " is busy: " +
            (Holders.empty()          ? std::string("another program holds it")
                : Holders.size() == 1 ? Holders.front() + " holds it"
                                      : Joined(Holders) + " hold it") +
            ". It is opened as soon as it is free.";
        break;
    case TPortOpenFailure::NotSerial:
        fault.Text = port + " is not a serial port; check the " + Label + " entry of the settings file.";
        break;
    case TPortOpenFailure::Other:
        fault.Text = port + " cannot be opened: " + Error.SystemText + ".";
        break;
    }
    return fault;
}

TPortFault TPortFaults::Describe(const std::string& PortID, const std::string& Label, const std::string& Path,
                                 const TPortOpenError& Error)
{
    const auto known = Known.find(PortID);
    // Only the error is compared, so holders and group stay as they were at the first such failure
    // until Forget or a different error.
    if (known != Known.end() && known->second.Error.SameAs(Error))
        return known->second.Fault;
    std::vector<std::string> holders;
    if (Error.Kind == TPortOpenFailure::Busy)
        for (const TPortHolder& holder : PortHolders(Path))
            holders.push_back(holder.Text());
    // Only the Denied wording reads the group, so other failures skip the lookup.
    const TPortGroup group = Error.Kind == TPortOpenFailure::Denied ? PortGroup(Path) : TPortGroup();
    TPortFault fault = DescribePortOpenFailure(Label, Path, Error, holders, group);
    // One entry per port: Busy, then Denied, then Busy again searches the holders twice.
    Known[PortID] = {Error, fault};
    return fault;
}
