// The codec library's public interface: status codes, sample framings, the
// parameter record and its option parser, the encoder and decoder handles,
// the system services (aligned blocks, processor queries, dump files) and
// the stream services used beside the handles (emulation prevention, the
// picture geometry of an SPS, the conversion of 32-bit source pixels).
#pragma once

#include "jvtlib/decoder.h"
#include "jvtlib/encoder.h"
#include "jvtlib/formats.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"
#include "jvtlib/stream_support.h"
#include "jvtlib/system.h"
