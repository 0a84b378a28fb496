// The config callback: keeps the host's preview interface in the instance and
// runs dialog 101 from the module's own resources, owned by the host's window.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "settings/instance.h"
#include "ui/config.h"
#include "ui/dialog_logic.h"
#include "ui/dialog_win32.h"

int LUMIRE_CDECL extractorConfig(FilterActivation* activation, const FilterFunctions* functions, HWND parent) {
  (void)functions;
  ExtractorInstance* instance = instanceOf(activation);
  instance->preview = activation->preview;
  HINSTANCE module = activation->definition->module->instanceHandle;
  return static_cast<int>(DialogBoxParamA(module, MAKEINTRESOURCEA(kDialogTemplateId), parent, extractorDialogProc,
                                          reinterpret_cast<LPARAM>(instance)));
}
