// The VirtualDub host's video-filter plug-in interface, as this module uses it.
//
// The host is a 32-bit Windows program: its records are built of 32-bit words
// (its `long` is 32 bits) and pointer-sized fields, every callback is __cdecl.
// The declarations below use fixed-width integers so that the 32-bit layout is
// the host's on the i686 build; the static_asserts at the end hold it there.
// The Linux build compiles the same records natively, with window and instance
// handles as opaque pointers, so the same filter code runs under our own hosts.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define LUMIRE_CDECL __cdecl
#else
struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
#define LUMIRE_CDECL
#endif

struct FilterModule;
struct FilterDefinition;
struct FilterActivation;
struct FilterFunctions;
struct ScriptInterpreter;  // the host's script interpreter; never looked into
class PreviewInterface;

// Entry points of a plug-in module, exported under these names.
typedef int(LUMIRE_CDECL* FilterModuleInitProc)(FilterModule* module, const FilterFunctions* functions,
                                                int32_t* version, int32_t* oldestCompatible);
typedef void(LUMIRE_CDECL* FilterModuleDeinitProc)(FilterModule* module, const FilterFunctions* functions);

// The host's record of one loaded module.
struct FilterModule {
  FilterModule* next;
  FilterModule* previous;
  HINSTANCE instanceHandle;  // the module's own instance: its resources live here
  FilterModuleInitProc initProc;
  FilterModuleDeinitProc deinitProc;
};

// The host's operations for a module. Only the first two are called by us.
struct FilterFunctions {
  // Registers a filter; returns the host's own copy of the definition, or null.
  FilterDefinition*(LUMIRE_CDECL* addFilter)(FilterModule* module, FilterDefinition* definition, int size);
  void(LUMIRE_CDECL* removeFilter)(FilterDefinition* definition);
  void* notCalled[7];
};

// Callback types of a filter definition.
typedef int(LUMIRE_CDECL* FilterInitProc)(FilterActivation* activation, const FilterFunctions* functions);
typedef void(LUMIRE_CDECL* FilterDeinitProc)(FilterActivation* activation, const FilterFunctions* functions);
typedef int(LUMIRE_CDECL* FilterRunProc)(FilterActivation* activation, const FilterFunctions* functions);
typedef int32_t(LUMIRE_CDECL* FilterParamProc)(FilterActivation* activation, const FilterFunctions* functions);
typedef int(LUMIRE_CDECL* FilterConfigProc)(FilterActivation* activation, const FilterFunctions* functions,
                                            HWND parent);
typedef void(LUMIRE_CDECL* FilterCaptionProc)(const FilterActivation* activation, const FilterFunctions* functions,
                                              char* buffer);
typedef int(LUMIRE_CDECL* FilterStartProc)(FilterActivation* activation, const FilterFunctions* functions);
typedef int(LUMIRE_CDECL* FilterEndProc)(FilterActivation* activation, const FilterFunctions* functions);
typedef bool(LUMIRE_CDECL* FilterScriptStringProc)(FilterActivation* activation, const FilterFunctions* functions,
                                                   char* buffer, int length);

// Script values handed to a script function.
enum ScriptValueType : int32_t {
  kScriptValueInt = 1,
  kScriptValueText = 3,
};

struct ScriptValue {
  int32_t type;  // kScriptValueInt or kScriptValueText for the values we take
  void* thisObject;
  union {
    int32_t integer;
    char** text;  // the text is *text; the host frees it right after the call
    int64_t wide;
    double real;
  } value;
};

typedef void(LUMIRE_CDECL* ScriptFunctionProc)(ScriptInterpreter* interpreter, void* activation,
                                               ScriptValue* arguments, int count);

struct ScriptFunctionDef {
  ScriptFunctionProc function;
  const char* name;
  const char* signature;  // "0" for no result, then one letter per argument
};

struct ScriptObject {
  void* lookup;
  ScriptFunctionDef* functions;  // ends with an entry whose three fields are null
  void* objects;
};

// The filter definition: 18 words in the host's order.
struct FilterDefinition {
  FilterDefinition* next;
  FilterDefinition* previous;
  FilterModule* module;  // filled in by the host in its own copy
  const char* name;
  const char* description;
  const char* maker;
  void* privateData;
  int32_t instanceDataSize;  // the host zero-fills a block of this size per instance
  FilterInitProc initProc;
  FilterDeinitProc deinitProc;
  FilterRunProc runProc;
  FilterParamProc paramProc;
  FilterConfigProc configProc;
  FilterCaptionProc captionProc;
  FilterStartProc startProc;
  FilterEndProc endProc;
  ScriptObject* scriptObject;
  FilterScriptStringProc scriptStringProc;
};

// A frame as the host lends it. `data` is the first row in memory, row 0, the
// bottom line of the picture, as 32-bit pixel words (the picture layer's
// Pixel32); `pitch` is the signed byte distance from one row to the next.
struct HostFrame {
  void* hostTable;  // the host's own; never touched
  uint32_t* data;
  uint32_t* palette;
  int32_t depth;
  int32_t width;
  int32_t height;
  int32_t pitch;
  int32_t modulo;
  int32_t size;
  int32_t offset;
  uint32_t flags;
  void* deviceContext;
};

// Frame numbers and times of the current call.
struct FrameState {
  int32_t outputFrame;
  int32_t microsecondsPerOutputFrame;
  int32_t sourceFrame;
  int32_t microsecondsPerSourceFrame;
  int32_t sourceFrameMs;
  int32_t outputFrameMs;
};

// What one callback receives about its instance.
struct FilterActivation {
  FilterDefinition* definition;  // the host's copy
  void* instanceData;            // our ExtractorInstance
  HostFrame* output;
  HostFrame* source;
  HostFrame* notUsed1;
  HostFrame* notUsed2;
  int32_t cropLeft;
  int32_t cropTop;
  int32_t cropRight;
  int32_t cropBottom;
  FrameState* frameState;
  PreviewInterface* preview;
};

// The host's preview window, as the configuration dialog drives it. Twelve
// entries in this order and no destructor; the dialog calls only toggle,
// redrawFrame and bindButton.
class PreviewInterface {
 public:
  virtual void setButtonCallback(void* callback, void* data) = 0;
  virtual void setSampleCallback(void* callback, void* data) = 0;
  virtual bool isPreviewEnabled() = 0;
  virtual void toggle(HWND dialog) = 0;
  virtual void display(HWND dialog, bool show) = 0;
  virtual void redrawFrame() = 0;
  virtual void redoSystem() = 0;
  virtual void undoSystem() = 0;
  virtual void bindButton(HWND button) = 0;
  virtual void close() = 0;
  virtual bool sampleCurrentFrame() = 0;
  virtual int32_t sampleFrames() = 0;

 protected:
  ~PreviewInterface() = default;
};

// The interface version this module speaks and the oldest the host may be.
constexpr int32_t kFilterInterfaceVersion = 7;
constexpr int32_t kFilterInterfaceOldestCompatible = 4;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(void*) == 4, "32-bit layout");
static_assert(sizeof(FilterModule) == 20, "module record is 20 bytes");
static_assert(offsetof(FilterModule, instanceHandle) == 8, "instance handle at 8");
static_assert(sizeof(FilterFunctions) == 36, "function table is 9 entries");
static_assert(sizeof(FilterDefinition) == 72, "filter definition is 18 words");
static_assert(offsetof(FilterDefinition, instanceDataSize) == 28, "instance size is word 8");
static_assert(offsetof(FilterDefinition, runProc) == 40, "run callback is word 11");
static_assert(offsetof(FilterDefinition, scriptObject) == 64, "script object is word 17");
static_assert(offsetof(FilterDefinition, scriptStringProc) == 68, "script-string callback is word 18");
static_assert(sizeof(HostFrame) == 48, "frame is 48 bytes");
static_assert(offsetof(HostFrame, data) == 4, "frame data at 4");
static_assert(offsetof(HostFrame, width) == 16, "frame width at 16");
static_assert(offsetof(HostFrame, height) == 20, "frame height at 20");
static_assert(offsetof(HostFrame, pitch) == 24, "frame pitch at 24");
static_assert(offsetof(HostFrame, deviceContext) == 44, "device context at 44");
static_assert(sizeof(FrameState) == 24, "frame-state record is 24 bytes");
static_assert(offsetof(FrameState, sourceFrame) == 8, "source frame at 8");
static_assert(offsetof(FrameState, outputFrameMs) == 20, "output time at 20");
static_assert(sizeof(FilterActivation) >= 48, "activation record is at least 48 bytes");
static_assert(offsetof(FilterActivation, instanceData) == 4, "instance record at 4");
static_assert(offsetof(FilterActivation, output) == 8, "output frame at 8");
static_assert(offsetof(FilterActivation, source) == 12, "source frame at 12");
static_assert(offsetof(FilterActivation, cropLeft) == 24, "crop margins at 24");
static_assert(offsetof(FilterActivation, frameState) == 40, "frame state at 40");
static_assert(offsetof(FilterActivation, preview) == 44, "preview interface at 44");
static_assert(sizeof(ScriptValue) == 16, "script value is 16 bytes");
static_assert(offsetof(ScriptValue, value) == 8, "script value payload at 8");
static_assert(sizeof(ScriptFunctionDef) == 12, "script function entry is 3 words");
static_assert(sizeof(ScriptObject) == 12, "script object is 3 words");
#endif
