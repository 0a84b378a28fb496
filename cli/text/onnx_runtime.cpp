#include "text/onnx_runtime.h"

#include <dlfcn.h>

#include <mutex>

namespace {

std::mutex gMutex;
OnnxRuntime* gRuntime = nullptr;

}  // namespace

std::string takeStatusMessage(const ort::Api& api, ort::Status* status) {
  if (status == nullptr) return std::string();
  const char* message = api.GetErrorMessage(status);
  std::string text = message != nullptr ? message : "unknown error";
  api.ReleaseStatus(status);
  // The runtime's messages may span lines; the program's are one line.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

const OnnxRuntime* openOnnxRuntime(const std::string& libraryPath, std::string& error) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gRuntime != nullptr) return gRuntime;
  // RTLD_LOCAL: the runtime's own copies of protobuf and the rest stay out
  // of the program's symbol space.
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = "cannot load ONNX Runtime from " + libraryPath + " (" + (why != nullptr ? why : "unknown reason") + ")";
    return nullptr;
  }
  using GetApiBase = const ort::ApiBase* (*)();
  const auto getBase = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
  const ort::ApiBase* base = getBase != nullptr ? getBase() : nullptr;
  if (base == nullptr) {
    error = libraryPath + " is not an ONNX Runtime library (no OrtGetApiBase)";
    dlclose(library);
    return nullptr;
  }
  const char* version = base->GetVersionString != nullptr ? base->GetVersionString() : nullptr;
  const ort::Api* api = base->GetApi(ort::kApiVersion);
  if (api == nullptr) {
    error = "the ONNX Runtime of " + libraryPath + " (" + (version != nullptr ? version : "?") +
            ") is older than 1.5, which this program needs";
    dlclose(library);
    return nullptr;
  }
  ort::Env* env = nullptr;
  const std::string failure = takeStatusMessage(*api, api->CreateEnv(ort::kLogError, "lumire-extract", &env));
  if (!failure.empty() || env == nullptr) {
    error = "ONNX Runtime could not start: " + (failure.empty() ? std::string("no environment") : failure);
    // Left loaded: a library that ran some of its code is not unloaded.
    return nullptr;
  }
  gRuntime = new OnnxRuntime;
  gRuntime->api = api;
  gRuntime->env = env;
  gRuntime->version = version != nullptr ? version : "";
  gRuntime->path = libraryPath;
  return gRuntime;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer: the runtime keeps a few bytes of its own that it
// never frees (14 bytes, allocated inside the library when it starts), which
// are not the program's to free; the leak check passes over them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so.1\n"; }
#endif
