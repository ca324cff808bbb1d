#pragma once

// What every simulated device is to the bus: something at an address that
// answers requests and speaks on its own. One model per device family; the
// bus (SimBus.h) serves a list of them and applies the faults alike to all.
// Nothing here knows about threads or ports.

#include "link/ZelLinkCommon.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelsim {

// The device families the simulator plays.
enum class EKind {
    Monitor,      // battery monitor, types 33 and 34
    OlderMonitor, // the older battery monitor, type 32
    Inverter,     // sine-wave inverter, types 4 to 9
    Charger,      // battery charger, types 90, 91, 96 and 97
};

// Reply codes that every device uses for its answers to commands.
constexpr uint8_t ReplyAck = 0;
constexpr uint8_t ReplyNak = 1;  // refused: installer lock on, wrong lock code
constexpr uint8_t ReplyNak2 = 2; // malformed: wrong length, group, channel or argument

// Both monitors show their installer lock in bit 8 of the status word.
constexpr uint32_t StatusInstallerLockBit = 1u << 8;

// Requests go to address 0 (everyone) and type 127 (any type).
constexpr uint8_t AnyAddress = 0;
constexpr uint8_t AnyType = 127;

class TDeviceModel {
public:
    virtual ~TDeviceModel() = default;

    virtual EKind Kind() const = 0;
    virtual uint8_t Address() const = 0;
    virtual uint8_t DeviceType() const = 0;

    // True when a request is meant for this device: its address or everyone,
    // its type or any.
    bool IsAddressedTo(const TZelLinkMessage& Request) const;

    // What the device does with a request addressed to it: changes its state
    // and answers. Empty when it stays silent (a code it does not know, or a
    // message it takes without acknowledging).
    virtual std::vector<TZelLinkMessage> AnswerRequest(const TZelLinkMessage& Request) = 0;

    // What the device says on its own once per period. A device may say a
    // different part of its values each time, hence not const.
    virtual std::vector<TZelLinkMessage> SpontaneousMessages() = 0;
    // How many periods it takes to say everything it says on its own once.
    virtual int SpontaneousTurns() const { return 1; }

    // A reply of this device: Value cut into Count 7-bit groups.
    TZelLinkMessage Reply(uint8_t Code, int64_t Value = 0, uint8_t Count = 0) const;
};

// The addressing rule of the bus, for a device at Address of type DeviceType.
bool IsRequestFor(uint8_t Address, uint8_t DeviceType, const TZelLinkMessage& Request);

// A model whose state is a plain value that tests read and change.
template <typename TState>
class TStateModel : public TDeviceModel {
public:
    explicit TStateModel(const TState& Initial) : State(Initial) {}
    uint8_t Address() const override { return State.Address; }
    uint8_t DeviceType() const override { return State.DeviceType; }

    TState State;
};

// Reach the free functions of a state, found by its namespace when a model
// is made (the members of the same names would hide them inside the class).
template <typename TState>
std::vector<TZelLinkMessage> AnswerOf(TState& State, const TZelLinkMessage& Request)
{
    return AnswerRequest(State, Request);
}
template <typename TState>
std::vector<TZelLinkMessage> SpontaneousOf(const TState& State)
{
    return SpontaneousMessages(State);
}

// A model that always says the same things on its own: the free functions
// AnswerRequest(TState&, request) and SpontaneousMessages(const TState&) of
// its state make it.
template <typename TState, EKind ModelKind>
class TPlainModel final : public TStateModel<TState> {
public:
    using TStateModel<TState>::TStateModel;
    EKind Kind() const override { return ModelKind; }
    std::vector<TZelLinkMessage> AnswerRequest(const TZelLinkMessage& Request) override
    {
        return AnswerOf(this->State, Request);
    }
    std::vector<TZelLinkMessage> SpontaneousMessages() override { return SpontaneousOf(this->State); }
};

template <typename TState>
std::vector<TZelLinkMessage> SpontaneousOf(const TState& State, int Page)
{
    return SpontaneousMessages(State, Page);
}

// A model that says its values in turns, one of PageCount pages a period:
// the free functions AnswerRequest(TState&, request) and
// SpontaneousMessages(const TState&, page) of its state make it.
template <typename TState, EKind ModelKind, int PageCount>
class TPagedModel final : public TStateModel<TState> {
public:
    using TStateModel<TState>::TStateModel;
    EKind Kind() const override { return ModelKind; }
    std::vector<TZelLinkMessage> AnswerRequest(const TZelLinkMessage& Request) override
    {
        return AnswerOf(this->State, Request);
    }
    std::vector<TZelLinkMessage> SpontaneousMessages() override
    {
        const int page = Page;
        Page = (Page + 1) % PageCount;
        return SpontaneousOf(this->State, page);
    }
    int SpontaneousTurns() const override { return PageCount; }

private:
    int Page = 0;
};

// A state's factory values with its identity.
template <typename TState>
TState Identified(TState State, uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    State.Address = Address;
    State.DeviceType = DeviceType;
    State.Version = Version;
    return State;
}

// The kinds by name, as the program's options spell them: "monitor",
// "vesk", "inverter", "charger".
const char* KindName(EKind Kind);
bool KindFromName(const std::string& Name, EKind& Kind);
// Whether a device of this kind may have this type code, and the codes in
// words for a message ("33 or 34").
bool KindAcceptsType(EKind Kind, int DeviceType);
const char* KindTypes(EKind Kind);
// What a device of the kind is when nothing else is said.
uint8_t DefaultType(EKind Kind);
int32_t DefaultVersion(EKind Kind);
// How often the program's device of the kind speaks on its own (the
// library's devices speak every second unless told otherwise).
int DefaultPeriodMs(EKind Kind);

// A fresh device of a kind; the caller has checked the type code.
std::unique_ptr<TDeviceModel> CreateModel(EKind Kind, uint8_t Address, uint8_t DeviceType, int32_t Version);

// ---- Encodings that more than one family uses ----------------------------

// Sign and magnitude as the devices send it: bit SignBit set for a negative
// value, the magnitude in the bits below.
int64_t SignMagnitude(int64_t Value, int SignBit);

// Minutes as hours x 100 + minutes; "not available" (a negative value) as bit 16.
int64_t HoursMinutesOrNotAvailable(int32_t Minutes);

// Tenths of a degree as 256ths of a degree, unsigned: below zero sends 0.
int64_t Temperature256ths(int32_t Tenths);

} // namespace zelsim
