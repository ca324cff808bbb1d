// Each family fed messages of its type (now and then another type) with
// arbitrary codes, lengths and data, between resets, polls and time passing.
// Every value is listed (formatted) before each message, and at the end each
// listed name is read through GetParameter, so that the formatters see
// whatever the decoders stored.
//
// Holds: a message the family rejects changes nothing but the error count
// (by one) and the time it was last heard, and sends nothing; the listing
// names each value once, and every listed name reads through GetParameter
// exactly as the listing shows it.

#include "FuzzSupport.h"

#include "families/FamilyBase.h"
#include "families/FamilyRegistry.h"
#include "platform/Clock.h"

#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Every type code with a family, one of them chosen by the first byte.
constexpr uint8_t TypeCodes[] = {4, 5, 6, 7, 8, 9, 32, 33, 34, 90, 91, 96, 97};

uint32_t Now = 500000;

bool SameParameter(const TDeviceParameter& A, const TDeviceParameter& B)
{
    return A.Group == B.Group && A.Subgroup == B.Subgroup && A.Caption == B.Caption && A.ValueText == B.ValueText &&
        A.Units == B.Units && A.Value == B.Value && A.Minimum == B.Minimum && A.Maximum == B.Maximum &&
        A.Decimals == B.Decimals;
}

// What the family shows of its device, apart from the error count and the
// time it was last heard.
struct TShown {
    std::vector<TNamedValue> Values;
    int32_t Version;
    int32_t Revision;
    std::string Name;
    std::string DeviceName;
    std::string Description;
    bool Complete;

    bool operator==(const TShown& O) const
    {
        if (Values.size() != O.Values.size())
            return false;
        for (size_t i = 0; i < Values.size(); ++i)
            if (Values[i].Name != O.Values[i].Name || Values[i].Received != O.Values[i].Received ||
                !SameParameter(Values[i].Parameter, O.Values[i].Parameter))
                return false;
        return Version == O.Version && Revision == O.Revision && Name == O.Name && DeviceName == O.DeviceName &&
            Description == O.Description && Complete == O.Complete;
    }
};

TShown Show(TFamilyBase& Family)
{
    return {Family.ListValues(), Family.Version(), Family.Revision(), Family.GetName(), Family.GetDeviceName(),
        Family.GetDescription(), Family.IsComplete()};
}

void CheckListing(TFamilyBase& Family, const std::vector<TNamedValue>& Values)
{
    std::set<std::string> names;
    for (const TNamedValue& v : Values) {
        FUZZ_CHECK(names.insert(v.Name).second, v.Name.c_str()); // listed once
        TDeviceParameter p;
        FUZZ_CHECK(Family.GetParameter(v.Name, p), v.Name.c_str()); // every listed name reads
        FUZZ_CHECK(SameParameter(p, v.Parameter), v.Name.c_str()); // as the listing shows it
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    const uint8_t type = TypeCodes[in.Byte() % std::size(TypeCodes)];
    SetTickSource([] { return Now; });
    Now = 500000;

    std::unique_ptr<TFamilyInterface> created = CreateFamilyInterface(type);
    FUZZ_CHECK(created != nullptr, "every listed type code has a family");
    auto* family = dynamic_cast<TFamilyBase*>(created.get());
    FUZZ_CHECK(family != nullptr, "every family is built on the shared base");
    size_t sent = 0;
    family->OnSend = [&sent](TFamilyInterface*, const TZelLinkMessage&) { ++sent; };

    // Enough steps to reach any state the replies build; more would only
    // slow each run, as every message lists every value.
    constexpr int MaxSteps = 48;
    std::optional<TShown> shown; // none once something may have changed
    for (int step = 0; step < MaxSteps && !in.Empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 16) {
        case 0:
            family->ResetData();
            shown.reset();
            continue;
        case 1:
            family->IsConnected(); // sends what is due
            shown.reset();
            continue;
        case 2:
            Now += 1000u * in.Byte() + in.Byte();
            shown.reset();
            continue;
        default:
            break;
        }
        TZelLinkMessage m;
        m.Start = 0x80 | (op & 0x10 ? in.Byte() : 0);
        if (m.Start == TFrame::EndByte)
            m.Start = 0x80;
        m.Address = in.Byte() & 0x7F;
        m.DeviceType = op & 0x20 ? in.Byte() & 0x7F : type;
        m.Code = in.Byte() & 0x7F;
        m.DataLength = static_cast<uint8_t>(in.Byte() % 124);
        const std::vector<uint8_t> bytes = in.Bytes(m.DataLength);
        for (size_t i = 0; i < bytes.size(); ++i)
            m.Data[i] = bytes[i] & 0x7F;

        // The listing before each message formats whatever the messages
        // before it stored. After a rejected message it is the one before
        // that, as checked (listing is what takes the time of a run).
        if (!shown)
            shown = Show(*family);
        const int32_t errors = family->ErrorCount();
        const size_t sentBefore = sent;
        if (family->Receive(m)) {
            shown.reset();
        } else {
            FUZZ_CHECK(family->ErrorCount() == errors + 1, "a rejected message counts one error");
            FUZZ_CHECK(Show(*family) == *shown, "a rejected message changes nothing else");
            FUZZ_CHECK(sent == sentBefore, "a rejected message sends nothing");
        }
        if (op & 0x40) {
            Now += op;
            shown.reset();
        }
    }
    CheckListing(*family, family->ListValues());
    SetTickSource({});
    return 0;
}
