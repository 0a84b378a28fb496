// A Win32 host of our own for the real plug-in: it loads LumireExtractor.vdf
// with LoadLibrary, registers it through its two exports with a function
// table of its own, checks the definition it is handed, and runs the fixed
// session through the definition's callbacks, as the host program would.
//
//   lumire_registration_host.exe <path of LumireExtractor.vdf>
//
// The output files and report.txt go into the working directory. The exit
// code is the number of failed checks (or 100 when the module cannot be used).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixed_session.h"
#include "host/host_api.h"
#include "settings/instance.h"

namespace {

using fixed_session::Report;

// The host's side of registration.
struct HostState {
  // Chooses the answer addFilter gives: true makes it return null after recording the call. main
  // sets it for the first registration and clears it for the second.
  bool refuse = false;
  int addCalls = 0;
  int removeCalls = 0;
  FilterModule* module = nullptr;
  const FilterDefinition* given = nullptr;
  int size = 0;
  // Filled only when a registration is accepted. Its address is the handle that the module gets
  // back, and the sessions run through it.
  FilterDefinition copy;
  FilterDefinition given0;  // the module's definition as it was handed over
  FilterDefinition* removed = nullptr;
};
// Global because addFilter and removeFilter get no context argument through which they could reach
// the host's state.
HostState host;

// Stands in for the host's add-filter service. Each call overwrites the recorded arguments and
// raises the count, so after two registrations the fields describe the second call while addCalls
// is 2.
FilterDefinition* __cdecl addFilter(FilterModule* module, FilterDefinition* definition, int size) {
  ++host.addCalls;
  host.module = module;
  host.given = definition;
  host.size = size;
  // Taken before the refusal test and before the module field is filled in, so main can check the
  // definition exactly as the module passed it.
  std::memcpy(&host.given0, definition, sizeof host.given0);
  if (host.refuse) return nullptr;
  // The host keeps a copy of its own and fills in the module there.
  std::memcpy(&host.copy, definition, sizeof host.copy);
  // Set in the copy alone; given0.module stays as received, and main expects it to be null there.
  host.copy.module = module;
  return &host.copy;
}

void __cdecl removeFilter(FilterDefinition* definition) {
  ++host.removeCalls;
  host.removed = definition;
}

// Only the first argument may be null, which counts as a mismatch; the second is a literal at
// every call.
bool sameText(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// Drives one filter instance through the callbacks of a registered definition. It owns the
// instance block and both pixel buffers but only refers to the definition and function table,
// which must outlive it. The activation points at this object's own members, so a session has to
// stay where it was built.
class DllSession final : public fixed_session::FilterSession {
 public:
  DllSession(const FilterDefinition& definition, const FilterFunctions& functions, ScriptFunctionProc config)
      : definition_(definition), functions_(functions), config_(config) {
    // The host zero-fills an instance block of the declared size.
    block_ = std::calloc(1, static_cast<std::size_t>(definition.instanceDataSize));
    // Buffers are sized by pitch, not by picture width: 75 * 40 = 3000 words here and 74 * 40 =
    // 2960 for the output. A failed allocation is only stored as null, so the caller has to ask
    // ready() before using the session.
    source_ = static_cast<Pixel32*>(
        std::calloc(fixed_session::kSourcePitchWords * fixed_session::kHeight, sizeof(Pixel32)));
    output_ = static_cast<Pixel32*>(
        std::calloc(fixed_session::kOutputPitchWords * fixed_session::kHeight, sizeof(Pixel32)));
    // Must follow the allocations, because makeFrame copies the buffer pointer into the frame.
    makeFrame(sourceFrame_, source_, fixed_session::kSourcePitchWords);
    makeFrame(outputFrame_, output_, fixed_session::kOutputPitchWords);
    std::memset(&activation_, 0, sizeof activation_);
    std::memset(&frameState_, 0, sizeof frameState_);
    activation_.definition = const_cast<FilterDefinition*>(&definition_);
    activation_.instanceData = block_;
    activation_.source = &sourceFrame_;
    activation_.output = &outputFrame_;
    activation_.frameState = &frameState_;
  }
  ~DllSession() {
    std::free(block_);
    std::free(source_);
    std::free(output_);
  }
  bool ready() const { return block_ != nullptr && source_ != nullptr && output_ != nullptr; }

  int init() override { return definition_.initProc(&activation_, &functions_); }
  void config(ScriptValue* arguments, int count) override {
    // Config is reached through the script function table rather than the definition, so it takes
    // the argument array instead of the host's function table.
    config_(nullptr, &activation_, arguments, count);
  }
  bool scriptString(char* buffer, int length) override {
    return definition_.scriptStringProc(&activation_, &functions_, buffer, length);
  }
  void caption(char* buffer) override { definition_.captionProc(&activation_, &functions_, buffer); }
  int start() override { return definition_.startProc(&activation_, &functions_); }
  int run(int32_t outputFrame, int32_t sourceFrame, int32_t outputFrameMs, int32_t sourceFrameMs) override {
    // The activation already points at frameState_, so refreshing these fields before runProc is
    // all it takes to pass the new frame's numbers and times.
    frameState_.outputFrame = outputFrame;
    frameState_.sourceFrame = sourceFrame;
    frameState_.outputFrameMs = outputFrameMs;
    frameState_.sourceFrameMs = sourceFrameMs;
    frameState_.microsecondsPerOutputFrame = fixed_session::kMicrosecondsPerFrame;
    frameState_.microsecondsPerSourceFrame = fixed_session::kMicrosecondsPerFrame;
    return definition_.runProc(&activation_, &functions_);
  }
  int end() override { return definition_.endProc(&activation_, &functions_); }
  void setSourceWord(int32_t row, int32_t column, Pixel32 word) override {
    // Rows are a pitch apart, not a width: row 1, column 0 is word 75 here but word 74 in the
    // output buffer.
    source_[row * fixed_session::kSourcePitchWords + column] = word;
  }
  Pixel32 outputWord(int32_t row, int32_t column) override {
    return output_[row * fixed_session::kOutputPitchWords + column];
  }

 private:
  static void makeFrame(HostFrame& frame, Pixel32* data, int32_t pitchWords) {
    std::memset(&frame, 0, sizeof frame);
    frame.data = data;
    frame.depth = 32;
    frame.width = fixed_session::kWidth;
    frame.height = fixed_session::kHeight;
    // Pitch, modulo and size are in bytes. For the source, 75 words give a pitch of 300, a modulo
    // of (75 - 72) * 4 = 12 and a size of 12000; for the output they are 296, 8 and 11840.
    frame.pitch = pitchWords * 4;
    frame.modulo = (pitchWords - fixed_session::kWidth) * 4;
    frame.size = pitchWords * 4 * fixed_session::kHeight;
  }

  const FilterDefinition& definition_;
  const FilterFunctions& functions_;
  ScriptFunctionProc config_;
  void* block_ = nullptr;
  Pixel32* source_ = nullptr;
  Pixel32* output_ = nullptr;
  HostFrame sourceFrame_, outputFrame_;
  FrameState frameState_;
  FilterActivation activation_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LumireExtractor.vdf\n", argv[0]);
    return 100;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  if (dll == nullptr) {
    std::fprintf(stderr, "FAIL: LoadLibrary(%s) failed, error %lu\n", argv[1], GetLastError());
    return 100;
  }
  auto init2 = reinterpret_cast<FilterModuleInitProc>(
      reinterpret_cast<void*>(GetProcAddress(dll, "VirtualdubFilterModuleInit2")));
  auto deinit = reinterpret_cast<FilterModuleDeinitProc>(
      reinterpret_cast<void*>(GetProcAddress(dll, "VirtualdubFilterModuleDeinit")));
  if (init2 == nullptr || deinit == nullptr) {
    std::fprintf(stderr, "FAIL: the module does not export both entry points\n");
    return 100;
  }

  // Created only once the module has loaded and both exports are found, so the earlier exits with
  // 100 leave no new report file.
  Report report("report.txt");
  FilterFunctions functions;
  std::memset(&functions, 0, sizeof functions);
  functions.addFilter = addFilter;
  functions.removeFilter = removeFilter;
  // Nine entries make 36 bytes only with four-byte pointers, so this check ties the host to a
  // 32-bit build.
  report.expect(sizeof functions == 36, "the function table is nine entries");

  FilterModule module;
  std::memset(&module, 0, sizeof module);
  module.instanceHandle = dll;
  module.initProc = init2;
  module.deinitProc = deinit;

  // A host that refuses the filter: result 1, versions left alone.
  host.refuse = true;
  // Two different marker values, neither equal to the 7 and 4 expected later, so a write to either
  // variable by the refused call shows up.
  int32_t version = -17, oldest = -18;
  report.expect(init2(&module, &functions, &version, &oldest) == 1, "a refused registration returns 1");
  report.expect(version == -17 && oldest == -18, "a refused registration leaves the versions alone");
  report.expect(host.addCalls == 1, "add filter is called once");

  host.refuse = false;
  report.expect(init2(&module, &functions, &version, &oldest) == 0, "registration returns 0");
  report.expect(host.addCalls == 2, "add filter is called once more");
  report.expect(version == 7, "interface version 7");
  report.expect(oldest == 4, "oldest compatible version 4");
  report.expect(host.module == &module, "add filter gets the host's module record");
  report.expect(host.size == 72, "add filter gets the size 72");

  // The checks read the untouched given0 because host.copy already has its module field filled in.
  const FilterDefinition& g = host.given0;
  report.expect(g.next == nullptr && g.previous == nullptr && g.module == nullptr, "null links and module");
  report.expect(sameText(g.name, "Lumire Extractor (v1.00)"), "the filter's name");
  report.expect(sameText(g.description, "Extract hardcoded subtitles"), "the filter's description");
  report.expect(g.maker != nullptr && g.maker[0] != 0, "a maker text");
  report.expect(g.privateData == nullptr, "no private data");
  // Both sides must agree on the layout of ExtractorInstance, since this size decides how much
  // each session allocates.
  report.expect(g.instanceDataSize == static_cast<int32_t>(sizeof(ExtractorInstance)), "the instance size");
  report.expect(g.initProc != nullptr, "init callback present");
  report.expect(g.deinitProc == nullptr, "no deinit callback");
  report.expect(g.runProc != nullptr, "run callback present");
  report.expect(g.paramProc == nullptr, "no parameter callback");
  report.expect(g.configProc != nullptr, "config callback present");
  report.expect(g.captionProc != nullptr, "caption callback present");
  report.expect(g.startProc != nullptr, "start callback present");
  report.expect(g.endProc != nullptr, "end callback present");
  report.expect(g.scriptStringProc != nullptr, "script-string callback present");

  // Stays null when the script object or its function table is absent, which makes the definition
  // unusable below.
  ScriptFunctionProc config = nullptr;
  const ScriptObject* object = g.scriptObject;
  report.expect(object != nullptr, "script object present");
  if (object != nullptr) {
    report.expect(object->lookup == nullptr && object->objects == nullptr, "script object: no lookup, no objects");
    const ScriptFunctionDef* f = object->functions;
    report.expect(f != nullptr, "script object: a function table");
    if (f != nullptr) {
      report.expect(f[0].function != nullptr, "script function Config present");
      report.expect(sameText(f[0].name, "Config"), "script function named Config");
      report.expect(sameText(f[0].signature, "0iiiiiiiiis"), "Config's signature");
      report.expect(f[1].function == nullptr && f[1].name == nullptr && f[1].signature == nullptr,
                    "the function table ends with an all-null entry");
      config = f[0].function;
    }
  }
  // Covers what DllSession calls or allocates from. The expect checks above only count failures
  // and carry on, so this test is what keeps a null callback from being called.
  const bool usable = g.initProc != nullptr && g.runProc != nullptr && g.captionProc != nullptr &&
                      g.startProc != nullptr && g.endProc != nullptr && g.scriptStringProc != nullptr &&
                      config != nullptr && g.instanceDataSize > 0;
  if (!usable) {
    std::fprintf(stderr, "FAIL: the definition cannot be driven\n");
    return 100;
  }

  // The callbacks are driven through the host's copy, as the host does.
  {
    DllSession session(host.copy, functions, config);
    report.expect(session.ready(), "memory for the session");
    if (session.ready()) fixed_session::runScriptTable(session, report);
  }
  // Each case gets a new session with a zeroed block, so no settings or frame state pass from the
  // first run to the second.
  for (const fixed_session::RunCase& runCase : fixed_session::kRunCases) {
    DllSession session(host.copy, functions, config);
    if (!session.ready()) {
      report.fail("memory for the session");
      continue;
    }
    fixed_session::runCase(session, runCase, report);
  }

  // Comes after the last session is gone and before FreeLibrary, because the callbacks and deinit
  // itself live in the module.
  deinit(&module, &functions);
  // A single call also shows that the refused registration had nothing removed.
  report.expect(host.removeCalls == 1 && host.removed == &host.copy, "remove filter gets the handle back");
  FreeLibrary(dll);

  if (report.failures() == 0) std::printf("registration host: all checks passed\n");
  // Capped so that 100 keeps its separate meaning: 250 failures give 99.
  return report.failures() > 99 ? 99 : report.failures();
}
