/*
 * Compares device locations, derives a kind from a port name's prefix, and converts kinds to short
 * texts and back.
 */
#include "devices/Location.h"

#include <iterator>

bool operator==(const TLocation& A, const TLocation& B)
{
    return A.Kind == B.Kind && A.PortID == B.PortID && A.Address == B.Address;
}

TLocationKind KindOfPortID(const std::string& PortID)
{
    if (PortID.compare(0, 3, "COM") == 0)
        return TLocationKind::COM;
    if (PortID.compare(0, 2, KitSerialPrefix) == 0)
        return TLocationKind::USB;
    return TLocationKind::Unknown;
}

namespace {
// Indexed by TLocationKind's values, so the order must follow the enum.
constexpr const char* KindTexts[] = {"UNK", "COM", "USB", "TCP"};
} // namespace

std::string LocationKindText(TLocationKind Kind)
{
    const auto index = static_cast<size_t>(Kind);
    return index < std::size(KindTexts) ? KindTexts[index] : KindTexts[0];
}

TLocationKind LocationKindFromText(const std::string& Text)
{
    // Skips "UNK" at index 0, which ends as Unknown below like any unmatched text.
    for (size_t i = 1; i < std::size(KindTexts); ++i)
        if (Text == KindTexts[i])
            return static_cast<TLocationKind>(i);
    return TLocationKind::Unknown;
}
