/*
 * Supplies the tick count from a replaceable source, falling back to the steady clock while none
 * is set.
 */
#include "platform/Clock.h"

#include <chrono>
#include <utility>

namespace {
TTickSource& CurrentSource()
{
    // Built on first use, so it is ready even for a call made during static initialisation.
    static TTickSource source;
    return source;
}
} // namespace

uint32_t SteadyTickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps the low 32 bits: 4294967296 ms becomes 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

uint32_t GetTickCount()
{
    const TTickSource& source = CurrentSource();
    return source ? source() : SteadyTickCount();
}

void SetTickSource(TTickSource Source) { CurrentSource() = std::move(Source); }
