/*
 * Opens and closes the codec instances that an instance depends on and copies its codec
 * information out of a host resource; the delegate is stored in the head only once it is open, and
 * a closed slot is zeroed so that closing it twice does nothing.
 */
#include "component/instance_common.h"

#include <cstring>

#include "component/four_char_code.h"
#include "host/component_manager_routines.h"
#include "host/memory_routines.h"

int32_t OpenBaseCodecDelegate(ComponentInstanceHead *head, HostRef self) {
  HostRef delegate = 0;
  const int16_t status = HostOpenDefaultComponent(FourCC('i', 'm', 'd', 'c'), FourCC('b', 'a', 's', 'e'), &delegate);
  if (status != 0) return status;
  head->delegate = delegate;
  HostComponentSetTarget(delegate, self);
  return 0;
}

void CloseComponentIfOpen(HostRef *slot) {
  if (slot == nullptr || *slot == 0) return;
  HostCloseComponent(*slot);
  *slot = 0;
}

int32_t CopyCodecInfoResource(HostRef self, int32_t resourceId, void *info) {
  if (info == nullptr) return kComponentParamErr;
  HostRef resource = 0;
  const int16_t status = HostGetComponentPublicResource(self, FourCC('c', 'd', 'c', 'i'), resourceId, &resource);
  if (status != 0) return status;
  if (resource == 0) return kComponentParamErr;
  // A shorter handle would be read past its end; on either outcome the handle is disposed below.
  const bool fits = HostHandleGetSize(resource) >= int32_t(kCodecInfoSize);
  if (fits) std::memcpy(info, HostHandleData(resource), kCodecInfoSize);
  HostDisposeHandle(resource);
  return fits ? 0 : kComponentParamErr;
}
