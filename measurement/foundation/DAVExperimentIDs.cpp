/*
 * Builds an empty dictionary on each call, so callers share no state.
 */
#include "measurement/foundation/DAVExperimentIDs.h"

foundation::Dictionary DAVExperimentIDs() { return {}; }
