// The image compression manager (family 0x3) through its stubs: image
// description extensions, colour parameters and owner properties, session
// and frame options, source frames and encoded frames. The compressor's
// storing of its 'avcC' record and its emission, and the decompressor's walk
// over 'uuid' extensions, are tested with the component.
#include <cstring>

#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

// Properties go in one way and come out another: the description's colour record is set and read
// through the stubs, while the owner half pairs a stub on one side with a direct host call on the
// other, so both directions are covered.
TEST_F(HostRoutines, ColourParametersAndOwnerProperties) {
  const HostRef description = host_->createImageDescription(1280, 720);
  const uint32_t idsc = FourCC("idsc"), nclc = FourCC("nclc");
  uint8_t colour[10] = {}, value[10] = {0x6E, 0x63, 0x6C, 0x63, 1, 0, 1, 0, 1, 0};
  // The stub returns a 32-bit word, and the cast keeps its low 16 bits as a signed value, so the
  // comparison does not depend on the upper half.
  EXPECT_EQ(int16_t(DRXImageDescriptionGetProperty(description, idsc, nclc, 10, colour, nullptr)),
            int16_t(kMorvatineNotFoundErr)) << "never set";
  EXPECT_EQ(DRXImageDescriptionSetProperty(description, idsc, nclc, 10, value), 0u);
  EXPECT_EQ(DRXImageDescriptionGetProperty(description, idsc, nclc, 10, colour, nullptr), 0u);
  EXPECT_EQ(std::memcmp(colour, value, 10), 0);
  // The array holds only 10 bytes, so the call has to be refused on its size alone; reading 12
  // would run 2 bytes past the end.
  EXPECT_NE(DRXImageDescriptionSetProperty(description, idsc, nclc, 12, value), 0u) << "only the 10-byte record";
  EXPECT_NE(DRXImageDescriptionSetProperty(0x77, idsc, nclc, 10, value), 0u) << "not a description";
  host_->disposeHandle(description);

  const HostRef owner = host_->createOwner();
  const uint32_t h264 = FourCC("h264");
  const uint32_t usage = 3;
  // Stored by the host directly and read back below through the stub; the 'fmbs' property goes the
  // opposite way.
  host_->setProperty(owner, h264, FourCC("usag"), &usage, 4);
  uint32_t read = 0, actual = 0;
  EXPECT_EQ(DRXComponentPropertyGetFromOwner(owner, h264, FourCC("usag"), 4, &read, &actual), 0u);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(actual, 4u);
  const uint16_t slices[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DRXComponentPropertySetOnOwner(owner, h264, FourCC("fmbs"), 16, slices);
  uint16_t sent[8] = {};
  // The host returns the byte count, 8 entries of 2 bytes making 16. Checking the last entry next
  // shows that the copy was not cut short.
  EXPECT_EQ(host_->getProperty(owner, h264, FourCC("fmbs"), sent, sizeof sent), 16);
  EXPECT_EQ(sent[7], 8);
  host_->release(owner);
}

// Each row reads one option into a 16-byte buffer preset to 0xEE, then checks the status, the
// reported length and every byte the call should have left alone. A caller can therefore load its
// default first and ignore a not-found status.
TEST_F(HostRoutines, OptionReadsKeepTheCallersPresetWhenAbsent) {
  const uint32_t icso = FourCC("icso"), h264 = FourCC("h264");
  const HostRef options = host_->createSessionOptions(0);
  const int32_t rate = 0x1E0000;
  host_->setProperty(options, icso, FourCC("fran"), &rate, 4);
  // The 1 given here is the answer expected from the force-key-frame query below, just as the 0
  // given to the session options is the answer expected from the temporal query.
  const HostRef frameOptions = host_->createFrameOptions(1);
  const uint16_t refreshed[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The same array serves two lengths: 6 bytes are its first three entries and fit a 16-byte read
  // with room to spare, while all 24 bytes do not fit and must be refused whole, not truncated.
  host_->setProperty(frameOptions, h264, FourCC("fmss"), refreshed, 6);
  host_->setProperty(frameOptions, h264, FourCC("fmbs"), refreshed, 24);
  struct Case {
    const char *name;
    bool session;
    uint32_t id;
    uint32_t size;
    int32_t status;
    uint32_t actual;  // bytes written
  };
  const Case cases[] = {
      {"a session option present", true, FourCC("fran"), 4, 0, 4},
      {"a session option absent", true, FourCC("cwin"), 4, kMorvatineNotFoundErr, 0},
      {"a frame option shorter than its buffer", false, FourCC("fmss"), 16, 0, 6},
      {"a frame option longer than its buffer", false, FourCC("fmbs"), 16, kMorvatineSizeErr, 0},
      {"a frame option absent", false, FourCC("lfsz"), 2, kMorvatineNotFoundErr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    // Starts at 0, the value expected for the absent and oversized rows, so those rows show that
    // nothing but 0 is left here on failure.
    uint32_t actual = 0;
    const uint32_t status =
        c.session ? DRXCompressionSessionOptionsGetProperty(options, icso, c.id, c.size, buffer, &actual)
                  : DRXFrameOptionsGetProperty(frameOptions, h264, c.id, c.size, buffer, &actual);
    EXPECT_EQ(int16_t(status), c.status);
    EXPECT_EQ(actual, c.actual);
    // Starts at the reported length: a 4-byte value leaves bytes 4 to 15 to check, and a failed
    // read, with a length of 0, leaves all 16.
    for (uint32_t i = c.actual; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << "untouched beyond the value";
  }
  EXPECT_EQ(DRXCompressionSessionOptionsAllowTemporal(options), 0);
  EXPECT_EQ(DRXFrameOptionsForceKeyFrame(frameOptions), 1);
  // Retain and release, null included.
  DRXCompressionSessionOptionsRelease(0);
  // The outcome of the null release is taken from the fixture's record of the last call.
  EXPECT_EQ(int16_t(Last().result), 0);
  DRXCompressionSessionOptionsRetain(options);
  EXPECT_EQ(host_->refCount(options), 2);
  // Two releases balance two references, the one from creation and the one just retained. The
  // options must not be used after the second.
  DRXCompressionSessionOptionsRelease(options);
  DRXCompressionSessionOptionsRelease(options);
  host_->release(frameOptions);
}

TEST_F(HostRoutines, SourceFrameTimesAndDrops) {
  const HostRef session = host_->createSession();
  const HostRef frameOptions = host_->createFrameOptions(0);
  // The time stamp's low half equals the duration, 1001, so a stub that passed only 32 bits would
  // return 1001 and fail the check against 21474837481.
  const HostRef frame = host_->createSourceFrame(0x1234, (int64_t(5) << 32) | 1001, 1001, 30000, frameOptions, 7);
  host_->release(frameOptions);  // the frame holds them
  int64_t stamp = 0, duration = 0;
  int32_t scale = 0;
  // Preset to a nonzero value, so the 0 expected later proves that the call wrote it. The first
  // call passes null here and must still succeed; a null time stamp pointer, by contrast, is
  // refused.
  uint32_t fifth = 0xAAAA;
  EXPECT_EQ(DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(frame, &stamp, &duration, &scale, nullptr), 0u);
  EXPECT_EQ(stamp, (int64_t(5) << 32) | 1001) << "all 64 bits";
  EXPECT_EQ(duration, 1001);
  EXPECT_EQ(scale, 30000);
  EXPECT_EQ(DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(frame, &stamp, &duration, &scale, &fifth), 0u);
  EXPECT_EQ(fifth, 0u);
  EXPECT_NE(DRXCompressorSourceFrameGetDisplayTimeStampAndDuration(frame, nullptr, &duration, &scale, nullptr), 0u);
  EXPECT_EQ(DRXCompressorSourceFrameGetPixelBuffer(frame), 0x1234u);
  EXPECT_EQ(DRXCompressorSourceFrameGetFrameNumber(frame), 7u);
  // Still a usable reference although the test released its own, because the frame keeps one until
  // it goes away.
  EXPECT_EQ(DRXCompressorSourceFrameGetFrameOptions(frame), frameOptions);
  DRXCompressorSourceFrameRetain(frame);  // into the queue
  // Dropping is counted on the session and leaves the frame's references alone: the count goes
  // from 1 to 2 at the retain and back to 1 at the release, with no change in between.
  DRXCompressorSessionDropFrame(session, frame);
  EXPECT_EQ(host_->droppedCount(session), 1u);
  DRXCompressorSourceFrameRelease(frame);  // out of the queue
  EXPECT_EQ(host_->refCount(frame), 1);
  host_->release(frame);
  host_->release(session);
}

// The capacity of 64 given at creation bounds both the data size that can be set and the copies
// into the frame's data.
TEST_F(HostRoutines, EncodedFrameRefusesMoreBytesThanItsBuffer) {
  const HostRef session = host_->createSession();
  const HostRef source = host_->createSourceFrame(0, 0, 1, 1, 0, 0);
  HostRef encoded = 0;
  ASSERT_EQ(DRXEncodedFrameCreateMutable(session, source, 64, &encoded), 0u);
  // One byte over the capacity fails and exactly the capacity passes, which pins the limit to 64
  // inclusive.
  EXPECT_EQ(int16_t(DRXEncodedFrameSetDataSize(encoded, 65)), int16_t(kMorvatineSizeErr));
  EXPECT_EQ(DRXEncodedFrameSetDataSize(encoded, 64), 0u);
  // The local array really has 80 bytes, so the refusal below can only come from the 64-byte
  // destination.
  uint8_t bytes[80] = {};
  HostCopyBytes(bytes, DRXEncodedFrameGetDataAddress(encoded), 80);
  EXPECT_EQ(host_->refusedCopies(), 1u) << "a copy past the frame's buffer";
  HostRef none = 0;
  // A size near the top of the 32-bit range must fail cleanly, leaving the output reference at 0
  // so that there is nothing to release.
  EXPECT_NE(DRXEncodedFrameCreateMutable(session, source, 0xFFFFFFF0u, &none), 0u);
  EXPECT_EQ(none, 0u);
  DRXEncodedFrameRelease(encoded);
  host_->release(source);
  host_->release(session);
}

TEST_F(HostRoutines, PassDataWrappersAnswerTheUnboundDefaultBeforeBinding) {
  // With the stubs unbound, the small numbers passed below need not name real objects.
  Unbind();
  HostRef data = 0;
  // The default carries the routine family, 0x0003, in its upper half and 0xF7D1 in its lower
  // half, which is -2095 as a signed 16-bit value. The output reference stays as the caller set
  // it.
  EXPECT_EQ(DRXCompressorSessionFetchPassData(1, 2, 0, &data), 0x0003F7D1u);
  EXPECT_EQ(data, 0u);
  EXPECT_EQ(DRXCompressorSessionStorePassData(1, 2, 0, 3), 0x0003F7D1u);
  EXPECT_EQ(DRXEncodedFrameSetFrameType(1, 73), 0x0003F7D1u);
}

}  // namespace
