#include "cli/CliOperations.h"

namespace {

class TUnavailableOperations final : public TCliOperations {
public:
    TCliOutcome Program(const TCliRequest&) override { return Unavailable("program"); }
    TCliOutcome Read(const TCliRequest&) override { return Unavailable("read"); }
    TCliOutcome Verify(const TCliRequest&) override { return Unavailable("verify"); }
    TCliOutcome Unlock(const TCliRequest&) override { return Unavailable("unlock"); }

private:
    static TCliOutcome Unavailable(const std::string& Step)
    {
        return {ExitFailed, Step + ": not available yet in this build", {}};
    }
};

} // namespace

std::unique_ptr<TCliOperations> MakeUnavailableOperations() { return std::make_unique<TUnavailableOperations>(); }
