// The component manager (family 0x1), the initialisation value pair (family
// 0x20) and the text conversions (family 0x28) through their stubs.
#include <cstring>
#include <string>

#include "host/component_manager_routines.h"
#include "host/memory_routines.h"
#include "host/text_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

// A component the test plays: it keeps the last block it was handed and the
// storage that came with it, and answers `answer`.
struct Seen {
  // A copy and not a pointer, so the test can examine it after the call has returned, whatever
  // becomes of the caller's block.
  ComponentParamBlock block;
  void *storage;
  int calls;
};
Seen gSeen;
// Must be set before the call that is to return it, since the dispatcher reads it while it runs.
int32_t gAnswer;

int32_t RecordingDispatcher(const ComponentParamBlock *block, void *storage) {
  gSeen.block = *block;
  gSeen.storage = storage;
  ++gSeen.calls;
  return gAnswer;
}

TEST_F(HostRoutines, ComponentCallStubsPackTheirBlock) {
  const HostRef instance = host_->createComponentInstance(FourCC("imco"), FourCC("avc1"), FourCC("orlx"),
                                                          RecordingDispatcher);
  int storage = 0;
  // Attached before any request is sent, because the dispatcher is expected to receive this same
  // address with each one.
  HostSetComponentInstanceStorage(instance, &storage);
  EXPECT_EQ(host_->componentStorage(instance), &storage);
  struct Case {
    const char *name;
    int16_t selector;
    int params;
    int32_t answer;
  };
  // The answers are chosen to expose narrowing: 0x12345678 would lose its upper half in a 16-bit
  // status, and 0x80000001 has the top bit set. Sixteen parameters is the most a block can carry.
  const Case cases[] = {
      {"no parameters", 5, 0, 0},
      {"a negative selector", -1, 1, -50},
      {"the interface's own request", 24585, 3, 0x12345678},
      {"sixteen parameters", 2, 16, int32_t(0x80000001u)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so calls must be exactly 1 and no parameter from an earlier row can
    // pass for a fresh one.
    gSeen = {};
    gAnswer = c.answer;
    uint32_t result = 0;
    // The number of arguments is fixed where the stub is called, so each count in the table needs
    // a call of its own.
    switch (c.params) {
      case 0: result = HostComponentCallStub(c.selector, instance); break;
      case 1: result = HostComponentCallStub(c.selector, instance, 0xA1u); break;
      case 3: result = HostComponentCallStub(c.selector, instance, 0xA1u, 0xA2u, 0xA3u); break;
      case 16:
        result = HostComponentCallStub(c.selector, instance, 0xA1u, 0xA2u, 0xA3u, 0xA4u, 0xA5u, 0xA6u, 0xA7u, 0xA8u,
                                       0xA9u, 0xAAu, 0xABu, 0xACu, 0xADu, 0xAEu, 0xAFu, 0xB0u);
        break;
    }
    EXPECT_EQ(result, uint32_t(c.answer)) << "all 32 bits";
    ASSERT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.storage, &storage);
    EXPECT_EQ(gSeen.block.flags, 0);
    // The size is in bytes, not in parameters: three parameters make 24 with 8-byte words.
    EXPECT_EQ(gSeen.block.paramSize, c.params * sizeof(HostWord));
    // Compared as unsigned 16-bit values, so -1 matches 0xFFFF whatever the signedness of the
    // field.
    EXPECT_EQ(uint16_t(gSeen.block.selector), uint16_t(c.selector));
    // Parameter i was passed as 0xA1 + i, so a swapped or skipped position shows up as a wrong
    // value.
    for (int i = 0; i < c.params; ++i) EXPECT_EQ(gSeen.block.params[i], 0xA1u + i);
    EXPECT_EQ(Last().selector, kHostSelector_ComponentCallEntry);
    EXPECT_EQ(Last().args[0], instance);
  }
  // The forwarder takes the block first and reaches the entry as (instance, block).
  ComponentParamBlock block{};
  block.selector = -4;
  gAnswer = 7;
  EXPECT_EQ(HostComponentForwardBlock(&block, instance), 7u);
  EXPECT_EQ(Last().args[0], instance);
  EXPECT_EQ(Last().args[1], reinterpret_cast<HostWord>(&block));
  // A block whose size is not whole words, or too many of them, is refused.
  block.paramSize = 3;
  EXPECT_EQ(int16_t(HostComponentCallEntry(instance, &block)), int16_t(kMorvatineParamErr));
  block.paramSize = 17 * sizeof(HostWord);
  EXPECT_EQ(int16_t(HostComponentCallEntry(instance, &block)), int16_t(kMorvatineParamErr));
  EXPECT_EQ(int16_t(HostComponentCallEntry(0x4242, &block)), int16_t(kMorvatineParamErr)) << "not an instance";
  HostCloseComponent(instance);
}

TEST_F(HostRoutines, DefaultBaseCodecOpensTargetsDelegatesAndCloses) {
  const HostRef self = host_->createComponentInstance(FourCC("imco"), FourCC("avc1"), FourCC("orlx"),
                                                      RecordingDispatcher);
  uint32_t description[5] = {};
  // Fills a five-word description; word 1 holds the second code given at creation and word 2 the
  // third.
  HostGetComponentInfo(self, description, 0, 0, 0);
  EXPECT_EQ(description[1], FourCC("avc1"));
  EXPECT_EQ(description[2], FourCC("orlx"));

  HostRef delegate = 0;
  EXPECT_EQ(HostOpenDefaultComponent(FourCC("imdc"), FourCC("base"), &delegate), 0);
  ASSERT_NE(delegate, 0u);
  HostComponentSetTarget(delegate, self);
  // The request number is seen as 16 unsigned bits: 65536 - 6 = 65530, which is 0xFFFA.
  EXPECT_EQ(Last().seen[0], 0xFFFAu) << "request -6";
  EXPECT_EQ(host_->componentTarget(delegate), self);
  ComponentParamBlock block{};
  block.selector = 7;
  EXPECT_EQ(HostDelegateComponentCall(&block, delegate), 0x80008002u) << "a request the base codec lacks";
  // Request -3 asks whether another request is supported. Its single parameter is that request's
  // number, so paramSize is one word, and -6 is the target request sent above.
  block.selector = -3;
  block.paramSize = sizeof(HostWord);
  block.params[0] = uint16_t(-6);
  EXPECT_EQ(HostDelegateComponentCall(&block, delegate), 1u) << "can do the target request";

  struct Case {
    const char *name;
    uint32_t type;
    int32_t id;
    int16_t status;
  };
  // Type and number must both match. The last two rows each change one of them from a pair that is
  // found.
  const Case resources[] = {
      {"compressor information", FourCC("cdci"), -18061, 0},
      {"decompressor information", FourCC("cdci"), -18060, 0},
      {"another number", FourCC("cdci"), -18059, int16_t(kMorvatineNotFoundErr)},
      {"another type", FourCC("thng"), -18061, int16_t(kMorvatineNotFoundErr)},
  };
  for (const Case &c : resources) {
    SCOPED_TRACE(c.name);
    HostRef handle = 0;
    EXPECT_EQ(HostGetComponentPublicResource(self, c.type, c.id, &handle), c.status);
    // A failed lookup leaves the handle at 0, so there is nothing to dispose of and the loop moves
    // on.
    EXPECT_EQ(handle != 0, c.status == 0);
    if (!handle) continue;
    EXPECT_GE(HostHandleGetSize(handle), 72);
    int32_t first = 0;
    // The resource begins with its own number. It is copied out because the handle's bytes need
    // not be aligned for an int32_t.
    std::memcpy(&first, HostHandleData(handle), 4);
    EXPECT_EQ(first, c.id);
    // A handle that was returned belongs to the caller, who has to dispose of it.
    HostDisposeHandle(handle);
  }

  HostRef none = 0;
  EXPECT_EQ(HostOpenDefaultComponent(FourCC("imdc"), FourCC("avc1"), &none), int16_t(kMorvatineNotFoundErr));
  EXPECT_EQ(none, 0u);
  // Closed before self, which is still set as its target.
  HostCloseComponent(delegate);
  HostCloseComponent(0);
  EXPECT_EQ(int16_t(Last().result), 0) << "a null instance is passed over";
  HostCloseComponent(self);
}

TEST_F(HostRoutines, InitialisationValueGoesBackUnchanged) {
  const uint32_t value = HostInitProcGetValue(1);
  EXPECT_EQ(Last().args[0], 1u);
  // The value is handed back as it came; the test assumes nothing about its contents.
  HostInitProcSetValue(value);
  EXPECT_EQ(host_->initProcValue(), value);
}

TEST_F(HostRoutines, TextConversionsStayWithinTheirBuffers) {
  struct Case {
    const char *name;
    std::string text;
    std::string cString;  // what the 255-byte block holds
  };
  // The 255-byte block has room for 254 characters and a terminator, so 254 is the longest text
  // that survives whole and 255 loses its last character.
  const Case cases[] = {
      {"254 characters fill the block", std::string(254, 'k'), std::string(254, 'k')},
      {"empty", "", ""},
      {"255 characters are cut to what the block holds", std::string(255, 'm'), std::string(254, 'm')},
      {"ordinary", "default", "default"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t prefixed[256] = {};
    prefixed[0] = uint8_t(c.text.size());
    std::memcpy(prefixed + 1, c.text.data(), c.text.size());
    // Filled with a non-zero byte, so the terminator that ends the string must come from the
    // conversion.
    std::vector<char> block(255, 0x55);
    HostLengthPrefixedToCString(block.data(), prefixed);
    EXPECT_EQ(std::string(block.data()), c.cString);
    uint8_t back[256];
    std::memset(back, 0xEE, sizeof back);
    HostCStringToLengthPrefixed(block.data(), back);
    // The length after the round trip is that of the cut text: 255 characters go in, 254 come
    // back.
    EXPECT_EQ(back[0], c.cString.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back + 1), back[0]), c.cString);
  }
  // A text longer than a length byte counts is cut at 255 characters.
  const std::string longText(400, 'q');
  uint8_t back[256];
  HostCStringToLengthPrefixed(longText.c_str(), back);
  // One length byte and 255 characters fill the 256-byte buffer exactly, so the remaining 145 of
  // the 400 are dropped.
  EXPECT_EQ(back[0], 255);

  struct Number {
    const char *text;
    int32_t value;
    int16_t status;
  };
  // Numbers out of range are clamped to the 32-bit limits with status 0. Text that is not wholly a
  // number gives a parameter error and the value 0, so "12ab" does not yield 12.
  const Number numbers[] = {
      {"123", 123, 0},           {"-45", -45, 0},
      {"+7", 7, 0},              {"99999999999", 2147483647, 0},
      {"-99999999999", int32_t(0x80000000u), 0},
      {"12ab", 0, int16_t(kMorvatineParamErr)},
      {"", 0, int16_t(kMorvatineParamErr)},
      {"-", 0, int16_t(kMorvatineParamErr)},
  };
  for (const Number &n : numbers) {
    SCOPED_TRACE(n.text);
    uint8_t prefixed[256] = {uint8_t(std::strlen(n.text))};
    std::memcpy(prefixed + 1, n.text, std::strlen(n.text));
    // 77 is not an expected value in any row, so the zeros in the error rows must have been
    // written.
    int32_t value = 77;
    HostLengthPrefixedToNumber(prefixed, &value);
    EXPECT_EQ(value, n.value);
    EXPECT_EQ(int16_t(Last().result), n.status);
  }
}

TEST_F(HostRoutines, ComponentManagerAnswersTheUnboundDefaultBeforeBinding) {
  // Returns the slots to their defaults, so the calls below show the family in the high half:
  // 0x0001F7D1 for family 0x1 and 0x0020F7D1 for family 0x20.
  Unbind();
  EXPECT_EQ(HostComponentSetTarget(1, 2), 0x0001F7D1u);
  HostRef instance = 0;
  // The same code as a 16-bit status: 0xF7D1 is -2095, and the family is lost in the narrowing.
  EXPECT_EQ(HostOpenDefaultComponent(FourCC("imdc"), FourCC("base"), &instance), -2095);
  EXPECT_EQ(instance, 0u);
  EXPECT_EQ(HostInitProcGetValue(1), 0x0020F7D1u);
}

}  // namespace
