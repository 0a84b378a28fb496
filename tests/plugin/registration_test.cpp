// Registration against a function table of our own, as the host calls the
// module's entry points, and the definition it receives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "detect/run.h"
#include "plugin/registration.h"
#include "detect/start_end.h"
#include "settings/instance.h"
#include "settings/script.h"

namespace {

// The host's side: it records what add filter was given and answers with its
// own copy of the definition (or null to refuse).
struct FakeHost {
  // addFilter and removeFilter are plain function pointers without a context argument, so they
  // reach their host through this pointer. A test must set it before it calls an entry point.
  static FakeHost* current;
  bool refuse = false;
  int addCalls = 0;
  FilterModule* module = nullptr;
  FilterDefinition* given = nullptr;
  int size = 0;
  FilterDefinition copy{};
  std::vector<FilterDefinition*> removed;

  // The arguments are recorded before the refusal is decided, so a refused call still counts in
  // addCalls.
  static FilterDefinition* LUMIRE_CDECL addFilter(FilterModule* module, FilterDefinition* definition, int size) {
    FakeHost& host = *current;
    ++host.addCalls;
    host.module = module;
    host.given = definition;
    host.size = size;
    if (host.refuse) return nullptr;
    std::memcpy(&host.copy, definition, sizeof host.copy);
    // Set after the memcpy, which would otherwise overwrite it with the null module of the source
    // definition.
    host.copy.module = module;
    // The handle points into the FakeHost itself, so the host must stay in place until the module
    // has been deinitialised.
    return &host.copy;
  }
  static void LUMIRE_CDECL removeFilter(FilterDefinition* definition) { current->removed.push_back(definition); }

  FilterFunctions table() const {
    FilterFunctions functions{};
    functions.addFilter = addFilter;
    functions.removeFilter = removeFilter;
    return functions;
  }
};
FakeHost* FakeHost::current = nullptr;

TEST(Registration, RegistersTheDefinitionAndStatesTheVersions) {
  FakeHost host;
  FakeHost::current = &host;
  const FilterFunctions functions = host.table();
  FilterModule module{};
  // Starting at -1 shows that both numbers were really written by the call.
  int32_t version = -1, oldest = -1;
  ASSERT_EQ(VirtualdubFilterModuleInit2(&module, &functions, &version, &oldest), 0);
  EXPECT_EQ(host.addCalls, 1);
  EXPECT_EQ(host.module, &module);
  EXPECT_EQ(host.given, &extractorDefinition);
  // The definition has 17 pointer members and one int32_t; at four bytes each that makes 18 * 4 =
  // 72, so the literal holds only where pointers are 32 bits wide.
  EXPECT_EQ(host.size, 72);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(oldest, 4);

  // The module's own definition keeps its null links; the module is filled
  // in only in the host's copy.
  EXPECT_EQ(extractorDefinition.module, nullptr);
  EXPECT_EQ(host.copy.module, &module);

  VirtualdubFilterModuleDeinit(&module, &functions);
  // Asserted, because the next line indexes the vector.
  ASSERT_EQ(host.removed.size(), 1u);
  EXPECT_EQ(host.removed[0], &host.copy) << "the handle add filter returned goes back to remove filter";
}

TEST(Registration, RefusedRegistrationReturnsOneAndLeavesTheVersions) {
  FakeHost host;
  host.refuse = true;
  FakeHost::current = &host;
  const FilterFunctions functions = host.table();
  FilterModule module{};
  // Start values unlike the 7 and 4 of a successful call, so a write on the refusal path would
  // show.
  int32_t version = 123, oldest = 456;
  EXPECT_EQ(VirtualdubFilterModuleInit2(&module, &functions, &version, &oldest), 1);
  EXPECT_EQ(host.addCalls, 1) << "no retry";
  EXPECT_EQ(version, 123);
  EXPECT_EQ(oldest, 456);
}

TEST(Registration, Definition) {
  const FilterDefinition& d = extractorDefinition;
  EXPECT_EQ(d.next, nullptr);
  EXPECT_EQ(d.previous, nullptr);
  EXPECT_EQ(d.module, nullptr);
  EXPECT_STREQ(d.name, "Lumire Extractor (v1.00)");
  EXPECT_STREQ(d.description, "Extract hardcoded subtitles");
  // Must stop the test on null, since strlen below needs a real string.
  ASSERT_NE(d.maker, nullptr);
  EXPECT_GT(std::strlen(d.maker), 0u);
  EXPECT_EQ(d.privateData, nullptr);
  // The host allocates the instance block from this number alone, so it has to follow the struct
  // whenever a member is added.
  EXPECT_EQ(d.instanceDataSize, static_cast<int32_t>(sizeof(ExtractorInstance)));
  EXPECT_EQ(d.initProc, &extractorInit);
  EXPECT_EQ(d.deinitProc, nullptr);
  EXPECT_EQ(d.runProc, &extractorRun);
  EXPECT_EQ(d.paramProc, nullptr);
  EXPECT_EQ(d.configProc, nullptr) << "our own hosts have no dialog";
  EXPECT_EQ(d.captionProc, &extractorCaption);
  EXPECT_EQ(d.startProc, &extractorStart);
  EXPECT_EQ(d.endProc, &extractorEnd);
  EXPECT_EQ(d.scriptObject, &extractorScriptObject);
  EXPECT_EQ(d.scriptStringProc, &extractorScriptString);
}

TEST(Registration, ScriptObject) {
  const ScriptObject& object = *extractorDefinition.scriptObject;
  EXPECT_EQ(object.lookup, nullptr);
  EXPECT_EQ(object.objects, nullptr);
  ASSERT_NE(object.functions, nullptr);
  const ScriptFunctionDef& config = object.functions[0];
  EXPECT_EQ(config.function, &Config);
  EXPECT_STREQ(config.name, "Config");
  // After the leading 0 comes one letter per argument: nine i and a closing s, the same ten that
  // InstanceThroughTheHostsCopy passes.
  EXPECT_STREQ(config.signature, "0iiiiiiiiis");
  // The all-null entry ends the list; a lookup by name walks until it meets a null name.
  const ScriptFunctionDef& end = object.functions[1];
  EXPECT_EQ(end.function, nullptr);
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.signature, nullptr);
}

// An instance made the host's way through the registered copy: a zero-filled
// block of the declared size, init, then the script function looked up by
// name in the script object.
TEST(Registration, InstanceThroughTheHostsCopy) {
  FakeHost host;
  FakeHost::current = &host;
  const FilterFunctions functions = host.table();
  FilterModule module{};
  int32_t version = 0, oldest = 0;
  ASSERT_EQ(VirtualdubFilterModuleInit2(&module, &functions, &version, &oldest), 0);
  const FilterDefinition& d = host.copy;

  // The activation keeps a raw pointer into this vector, so it must not be resized while the
  // instance is in use.
  std::vector<unsigned char> block(static_cast<std::size_t>(d.instanceDataSize), 0);
  FilterActivation activation{};
  activation.definition = &host.copy;
  activation.instanceData = block.data();
  ASSERT_EQ(d.initProc(&activation, &functions), 0);

  ScriptFunctionProc config = nullptr;
  for (const ScriptFunctionDef* f = d.scriptObject->functions; f->name != nullptr; ++f)
    if (std::strcmp(f->name, "Config") == 0) config = f->function;
  ASSERT_NE(config, nullptr);
  ScriptValue arguments[10] = {};
  const int32_t values[9] = {30, 25, 4, 0, 0, 200, 100, 0, 1};
  for (int i = 0; i < 9; ++i) {
    arguments[i].type = kScriptValueInt;
    arguments[i].value.integer = values[i];
  }
  char path[] = "C:\\out\\film";
  char* pathPointer = path;
  arguments[9].type = kScriptValueText;
  // A text value is a pointer to a char pointer, so both path and pathPointer must live through
  // the call.
  arguments[9].value.text = &pathPointer;
  config(nullptr, &activation, arguments, 10);

  char line[4096];
  EXPECT_TRUE(d.scriptStringProc(&activation, &functions, line, sizeof line));
  // Each backslash of the path is doubled in the script line: C:\out\film is written as
  // C:\\out\\film, and the C++ literal doubles it once more.
  EXPECT_STREQ(line, "Config(30, 25, 4, 0, 0, 200, 100, 0, 1, \"C:\\\\out\\\\film\")");
  // captionProc receives no size, so the buffer must be large enough by itself: 35 bytes here, for
  // 18 characters and the terminator. The caption shows the second and third arguments padded to
  // three digits, 25 as 025 and 4 as 004.
  char caption[128 - 93];
  d.captionProc(&activation, &functions, caption);
  EXPECT_STREQ(caption, " - Ns=025 / Tm=004");

  VirtualdubFilterModuleDeinit(&module, &functions);
}

}  // namespace
