// Cost of a call through the generic table entries against a typed stub, with
// a bound host that answers at once. The generic entries look the selector
// up in its family; the last routine of the largest family is the longest
// look-up.
#include <benchmark/benchmark.h>

#include "host/binding_slots.h"
#include "host/host_tables.h"
#include "host/processor_fixed_routines.h"

static HostResult AnswerAtOnce(HostSelector selector, const HostWord *, size_t count) { return selector + count; }

static void BindToAnswerAtOnce() {
  HostDispatcherSlot.store(&AnswerAtOnce);
  HostBinderHookSlot.store(nullptr);
}

static void BM_TypedStub(benchmark::State &state) {
  BindToAnswerAtOnce();
  for (auto _ : state) benchmark::DoNotOptimize(HostQueryProcessorKind());
}
BENCHMARK(BM_TypedStub);

static void BM_GenericEntry(benchmark::State &state) {
  BindToAnswerAtOnce();
  const HostSelector selector = static_cast<HostSelector>(state.range(0));
  const HostWord args[2] = {1, 2};
  for (auto _ : state) benchmark::DoNotOptimize(HostCallEntry(selector, args, 2));
}
BENCHMARK(BM_GenericEntry)->Arg(0x00310001)->Arg(0x00020001)->Arg(0x0002057F);

static void BM_GenericWrapper(benchmark::State &state) {
  BindToAnswerAtOnce();
  const HostWord args[13] = {};
  for (auto _ : state) benchmark::DoNotOptimize(HostCallWrapper(0x00020459, args, 13));
}
BENCHMARK(BM_GenericWrapper);

static void BM_ComponentCall(benchmark::State &state) {
  BindToAnswerAtOnce();
  const HostWord params[16] = {};
  const HostComponentStubInfo &stub = kHostMemberStubs[0];
  for (auto _ : state) benchmark::DoNotOptimize(HostCallComponentStub(stub, 1, params, stub.minParams));
}
BENCHMARK(BM_ComponentCall);
