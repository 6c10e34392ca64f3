// The LAN and PC cables: their state, and the hooks through which the
// network drivers learn of a change.
#include "chip/chip_model.h"

#include <algorithm>

namespace {

// Keeps the plugged state of the two ports and tells the registered hooks when it changes.
// chipCableSet updates the state under the model's lock, copies the hook list under g_hookM, and
// then calls the hooks with neither lock held. Setting a port to the state it already has calls no
// hook.
chip::ChipMutex g_hookM;
std::vector<ChipCableHook> g_hooks;

} // namespace

using namespace chip;

void chipCableHookAdd(ChipCableHook hook) {
  const chip::ChipGuard g(g_hookM);
  if (hook != nullptr && std::find(g_hooks.begin(), g_hooks.end(), hook) == g_hooks.end()) {
    g_hooks.push_back(hook);
  }
}

void chipCableHookRemove(ChipCableHook hook) {
  const chip::ChipGuard g(g_hookM);
  std::erase(g_hooks, hook);
}

int chipCablePlugged(int port) {
  if (port != CHIP_PORT_LAN && port != CHIP_PORT_PC) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  return md.cable[static_cast<size_t>(port)];
}

int chipCableSet(int port, int plugged) {
  if (port != CHIP_PORT_LAN && port != CHIP_PORT_PC) {
    return -1;
  }
  const int state = plugged != 0 ? 1 : 0;
  Model& md = model();
  {
    const Lock lk(md.m);
    if (md.cable[static_cast<size_t>(port)] == state) {
      return 0;
    }
    md.cable[static_cast<size_t>(port)] = state;
  }
  // Calling from a copy lets a hook add or remove hooks without deadlock; one removed meanwhile
  // may still get this change.
  std::vector<ChipCableHook> hooks;
  {
    const chip::ChipGuard g(g_hookM);
    hooks = g_hooks;
  }
  for (const ChipCableHook h : hooks) {
    h(port, state);
  }
  return 0;
}
