// The codec library's public interface: status codes, sample framings, the

#pragma once

#include "jvtlib/decoder.h"
#include "jvtlib/encoder.h"
#include "jvtlib/formats.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"
#include "jvtlib/system.h"
