// Turns a typed request handler into the form the host calls: the instance's
// storage and the request's parameter words, one per handler argument after
// the record.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "host/host_abi.h"

namespace component_detail {

template <class T>
T FromHostWord(HostWord word) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(word);
  } else {
    // 2- and 4-byte parameters travel in the low bits of their word.
    return static_cast<T>(word);
  }
}

template <auto F>
struct Adapter;

template <class Record, class... Args, int32_t (*F)(Record *, Args...)>
struct Adapter<F> {
  static int32_t Call(void *storage, const HostWord *params) {
    return Invoke(storage, params, std::index_sequence_for<Args...>{});
  }
  template <size_t... I>
  static int32_t Invoke(void *storage, const HostWord *params, std::index_sequence<I...>) {
    return F(static_cast<Record *>(storage), FromHostWord<Args>(params[I])...);
  }
};

}  // namespace component_detail

template <auto F>
constexpr ComponentHandlerAdapter AdaptHandler() {
  return &component_detail::Adapter<F>::Call;
}
