#pragma once

#include <cstdint>
#include <string>

// Where a device was heard.
enum class TLocationKind : uint8_t { Unknown = 0, COM = 1, USB = 2, TCP = 3 };

struct TLocation {
    TLocationKind Kind = TLocationKind::Unknown;
    std::string PortID;
    int32_t Address = 0;
};
bool operator==(const TLocation& A, const TLocation& B);

// A USB interface kit is named by its serial number, which begins so.
constexpr const char* KitSerialPrefix = "QK";

// "COM…" is a serial port, "QK…" a USB interface kit's serial number.
TLocationKind KindOfPortID(const std::string& PortID);
std::string LocationKindText(TLocationKind Kind);
TLocationKind LocationKindFromText(const std::string& Text);
