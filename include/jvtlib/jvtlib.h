// The codec library's public interface: status codes, sample framings, the
// encoder's parameter record with its option parser, and the decoder.
#pragma once

#include "jvtlib/decoder.h"
#include "jvtlib/formats.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"
