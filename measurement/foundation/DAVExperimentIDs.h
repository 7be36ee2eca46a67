#pragma once
// The experiment-ID map the remote configuration starts with: always a new, empty
// dictionary.

#include "platform/foundation/Value.h"

foundation::Dictionary DAVExperimentIDs();
