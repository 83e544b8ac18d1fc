#pragma once

// Turns what GStreamer reports about a failing stream into the library's
// codes: an unknown or unreachable host, a refused connection, refused
// credentials, a missing decoder, a missing stream, or another failure.

#include "VcResult.h"

typedef struct _GError GError;

namespace StreamError {

// `debug` is the element's debug text; `bMissingPlugin` tells that the
// pipeline reported a missing decoder or parser before the error.
VcResult::Code classify(const GError* error, const char* debug, bool bMissingPlugin);

// Whether the error says no more than that the connection failed, so that
// the network itself has to be asked why (ConnectionProbe).
bool needsDiagnosis(const GError* error, VcResult::Code code);

// Whether trying again later can help (the camera may come back).
bool retryable(VcResult::Code code);

} // namespace StreamError
