// The kinds of host call stub. Every typed stub of a host routine is one of
// these with its selector; none tests or changes its caller's arguments.
#pragma once

#include <cstring>
#include <type_traits>

#include "host/binding_slots.h"

// Runs the binder while the hook slot is set; the binder may change any slot.
inline void HostRunBinderHook() {
  if (HostBinderHook hook = HostBinderHookSlot.load(std::memory_order_acquire)) hook();
}

template <class T>
inline HostWord ToHostWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<HostWord>(value);
  } else {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(HostWord), "a host word holds an integer or address");
    return static_cast<HostWord>(value);
  }
}

// Dispatcher stub: the hook, then the dispatcher slot (read after the hook)
// with the selector and the arguments as they came.
inline HostResult HostCallDispatcher(HostSelector selector, const HostWord *args, size_t count) {
  HostRunBinderHook();
  return HostDispatcherSlot.load(std::memory_order_acquire)(selector, args, count);
}

template <class... A>
inline HostResult HostCallRoutine(HostSelector selector, A... args) {
  const HostWord words[sizeof...(A) + 1] = {ToHostWord(args)...};
  return HostCallDispatcher(selector, words, sizeof...(A));
}

// A dispatcher stub whose answer is read as `R`: an integer cut to its
// width, or an address.
template <class R, class... A>
inline R HostCallRoutineAs(HostSelector selector, A... args) {
  const HostResult result = HostCallRoutine(selector, args...);
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(static_cast<HostWord>(result));
  } else {
    static_assert(std::is_integral_v<R>);
    return static_cast<R>(result);
  }
}

// What a result slot holds before the host writes it: the unbound answer cut
// to the result's width for an integer, 0 for a floating-point value, so that
// a call the host did not serve returns a defined value.
template <class R>
inline R HostResultSlotPreset(HostSelector selector) {
  if constexpr (std::is_floating_point_v<R>) {
    return R(0);
  } else {
    static_assert(std::is_integral_v<R>);
    return static_cast<R>(HostUnboundAnswer(selector));
  }
}

// Argument-pointer wrapper with a result: the dispatcher stub of the same
// selector gets the address of the result slot, then the address of each of
// the wrapper's own arguments in order; the wrapper returns the slot.
template <class R, class... A>
inline R HostCallResultWrapper(HostSelector selector, const A &...args) {
  R slot = HostResultSlotPreset<R>(selector);
  const HostWord words[] = {reinterpret_cast<HostWord>(&slot), reinterpret_cast<HostWord>(&args)...};
  HostCallDispatcher(selector, words, 1 + sizeof...(A));
  return slot;
}

// Argument-pointer wrapper without a result slot: the addresses of the
// arguments only, and the dispatcher's own answer.
template <class... A>
inline HostResult HostCallArgumentPointers(HostSelector selector, const A &...args) {
  const HostWord words[sizeof...(A) + 1] = {reinterpret_cast<HostWord>(&args)...};
  return HostCallDispatcher(selector, words, sizeof...(A));
}

// Variadic wrapper: the fixed words unchanged and in order, then the address
// of the first variable word. The variable words lie one word apart in the
// caller's array, where the host reads them during the call.
inline HostResult HostCallVariadic(HostSelector selector, const HostWord *fixed, size_t fixedCount,
                                   const HostWord *list) {
  constexpr size_t kMaxFixedWords = 16;
  HostWord words[kMaxFixedWords + 1] = {};
  if (fixedCount > kMaxFixedWords) fixedCount = kMaxFixedWords;
  for (size_t i = 0; i < fixedCount; ++i) words[i] = fixed[i];
  words[fixedCount] = reinterpret_cast<HostWord>(list);
  return HostCallDispatcher(selector, words, fixedCount + 1);
}

// Guarded stub: the hook, then the guard with the stub's own selector; when
// the guard says no, `refused` without calling the host.
template <class... A>
inline HostResult HostCallGuarded(HostSelector selector, HostResult refused, A... args) {
  HostRunBinderHook();
  if (HostGuardSlot(selector) == 0) return refused;
  const HostWord words[sizeof...(A) + 1] = {ToHostWord(args)...};
  return HostDispatcherSlot.load(std::memory_order_acquire)(selector, words, sizeof...(A));
}

// Slot tail stubs: the hook, then the entry in their own slot, no selector.
inline HostResult HostCallComponentFunctionWithStorage(void *storage, const ComponentParamBlock *block,
                                                       ComponentHandlerAdapter handler) {
  HostRunBinderHook();
  return HostCallComponentWithStorageSlot.load(std::memory_order_acquire)(storage, block, handler);
}

inline HostResult HostCallComponent(const HostWord *args, size_t count) {
  HostRunBinderHook();
  return HostCallComponentSlot.load(std::memory_order_acquire)(args, count);
}
