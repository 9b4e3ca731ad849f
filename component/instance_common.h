// What both components' instances do alike: the delegate base codec they
// open, and the codec information they copy from their public resource.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "host/host_abi.h"

// Opens the host's base image codec as the instance's delegate and makes the
// instance its target. 0, or the host's error with no delegate.
int32_t OpenBaseCodecDelegate(ComponentInstanceHead *head, HostRef self);
// Closes the component instance held in the slot and empties the slot; an
// empty slot is left alone.
void CloseComponentIfOpen(HostRef *slot);
// The first 72 bytes of the instance's 'cdci' resource `resourceId`. 0, -50
// for a missing destination or a resource too short, or the host's error.
int32_t CopyCodecInfoResource(HostRef self, int32_t resourceId, void *info);
