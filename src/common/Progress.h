#pragma once

#include <functional>
#include <string>

// How far a step that keeps the operator waiting on the bus has got, so the
// window can say so while the step runs. Done of Total; a Total of 0 means
// the end is not known.
struct TProgress {
    std::string Step;
    int Done = 0;
    int Total = 0;
};
using TProgressEvent = std::function<void(const TProgress& Progress)>;
