// ONNX Runtime through its C API, loaded at run time.
//
// The runtime is a shared library of its own (libonnxruntime.so.1) that the
// program opens with dlopen when an engine first needs it: the program is
// built and runs without it (Tesseract alone), and a missing runtime is a
// message naming what to install rather than a program that cannot start.
//
// The library hands out its functions as one table of function pointers
// (OrtGetApiBase()->GetApi(version)); the table only ever grows at its end,
// so a table of an older version is a prefix of every newer one. Declared
// here is that prefix up to the last function we call, each slot at its
// fixed place, the slots we do not call as plain placeholders. The places
// are held by static_asserts below and by the engine tests, which run the
// real library through every slot we name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ort {

// Opaque records of the runtime.
struct Env;
struct Status;  // null for success
struct Session;
struct SessionOptions;
struct Value;
struct MemoryInfo;
struct TypeInfo;
struct TensorShape;  // OrtTensorTypeAndShapeInfo
struct Allocator;

// Enumerations of the C API, as ints of the values the library expects.
constexpr int kLogWarning = 2;
constexpr int kLogError = 3;
constexpr int kTensorFloat = 1;         // ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
constexpr int kDeviceAllocator = 0;     // OrtDeviceAllocator
constexpr int kMemTypeDefault = 0;      // OrtMemTypeDefault
constexpr int kSequential = 0;          // ORT_SEQUENTIAL
constexpr int kOptimiseAll = 99;        // ORT_ENABLE_ALL
// Error codes of GetErrorCode.
constexpr int kNoSuchFile = 3;          // ORT_NO_SUCHFILE
constexpr int kInvalidProtobuf = 7;     // ORT_INVALID_PROTOBUF

// The version of the table we ask for: the one that added
// AddSessionConfigEntry, the last slot we call (ONNX Runtime 1.5).
constexpr uint32_t kApiVersion = 5;

using Placeholder = void (*)();

struct Api {
  Placeholder unused0;                                                                      // CreateStatus
  int (*GetErrorCode)(const Status* status);                                                // 1
  const char* (*GetErrorMessage)(const Status* status);                                     // 2
  Status* (*CreateEnv)(int logLevel, const char* logId, Env** out);                         // 3
  Placeholder unused4to6[3];
  Status* (*CreateSession)(const Env* env, const char* modelPath, const SessionOptions* options,
                           Session** out);                                                  // 7
  Status* (*CreateSessionFromArray)(const Env* env, const void* model, std::size_t modelBytes,
                                    const SessionOptions* options, Session** out);          // 8
  Status* (*Run)(Session* session, const void* runOptions, const char* const* inputNames,
                 const Value* const* inputs, std::size_t inputCount, const char* const* outputNames,
                 std::size_t outputCount, Value** outputs);                                 // 9
  Status* (*CreateSessionOptions)(SessionOptions** out);                                    // 10
  Placeholder unused11to12[2];
  Status* (*SetSessionExecutionMode)(SessionOptions* options, int mode);                    // 13
  Placeholder unused14to16[3];
  Status* (*DisableMemPattern)(SessionOptions* options);                                    // 17
  Placeholder unused18;
  Status* (*DisableCpuMemArena)(SessionOptions* options);                                   // 19
  Placeholder unused20to21[2];
  Status* (*SetSessionLogSeverityLevel)(SessionOptions* options, int level);                // 22
  Status* (*SetSessionGraphOptimizationLevel)(SessionOptions* options, int level);          // 23
  Status* (*SetIntraOpNumThreads)(SessionOptions* options, int threads);                    // 24
  Status* (*SetInterOpNumThreads)(SessionOptions* options, int threads);                    // 25
  Placeholder unused26to29[4];
  Status* (*SessionGetInputCount)(const Session* session, std::size_t* out);                // 30
  Status* (*SessionGetOutputCount)(const Session* session, std::size_t* out);               // 31
  Placeholder unused32;
  Status* (*SessionGetInputTypeInfo)(const Session* session, std::size_t index, TypeInfo** out);   // 33
  Status* (*SessionGetOutputTypeInfo)(const Session* session, std::size_t index, TypeInfo** out);  // 34
  Placeholder unused35;
  Status* (*SessionGetInputName)(const Session* session, std::size_t index, Allocator* allocator,
                                 char** out);                                               // 36
  Status* (*SessionGetOutputName)(const Session* session, std::size_t index, Allocator* allocator,
                                  char** out);                                              // 37
  Placeholder unused38to48[11];
  Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo* info, void* data, std::size_t bytes,
                                            const int64_t* shape, std::size_t shapeLength, int elementType,
                                            Value** out);                                   // 49
  Placeholder unused50;
  Status* (*GetTensorMutableData)(Value* value, void** out);                                // 51
  Placeholder unused52to54[3];
  Status* (*CastTypeInfoToTensorInfo)(const TypeInfo* info, const TensorShape** out);       // 55
  Placeholder unused56to59[4];
  Status* (*GetTensorElementType)(const TensorShape* info, int* out);                       // 60
  Status* (*GetDimensionsCount)(const TensorShape* info, std::size_t* out);                 // 61
  Status* (*GetDimensions)(const TensorShape* info, int64_t* values, std::size_t count);    // 62
  Placeholder unused63to64[2];
  Status* (*GetTensorTypeAndShape)(const Value* value, TensorShape** out);                  // 65
  Placeholder unused66to68[3];
  Status* (*CreateCpuMemoryInfo)(int allocatorType, int memType, MemoryInfo** out);         // 69
  Placeholder unused70to75[6];
  Status* (*AllocatorFree)(Allocator* allocator, void* pointer);                            // 76
  Placeholder unused77;
  Status* (*GetAllocatorWithDefaultOptions)(Allocator** out);                               // 78
  Placeholder unused79to91[13];
  void (*ReleaseEnv)(Env* env);                                                             // 92
  void (*ReleaseStatus)(Status* status);                                                    // 93
  void (*ReleaseMemoryInfo)(MemoryInfo* info);                                              // 94
  void (*ReleaseSession)(Session* session);                                                 // 95
  void (*ReleaseValue)(Value* value);                                                       // 96
  Placeholder unused97;
  void (*ReleaseTypeInfo)(TypeInfo* info);                                                  // 98
  void (*ReleaseTensorTypeAndShapeInfo)(TensorShape* info);                                 // 99
  void (*ReleaseSessionOptions)(SessionOptions* options);                                   // 100
  Placeholder unused101to129[29];
  Status* (*AddSessionConfigEntry)(SessionOptions* options, const char* key, const char* value);  // 130
};

// What OrtGetApiBase() returns: two functions that never change.
struct ApiBase {
  const Api* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

#define LUMIRE_ORT_SLOT(name, slot) \
  static_assert(offsetof(Api, name) == (slot) * sizeof(void*), #name " must be slot " #slot)
LUMIRE_ORT_SLOT(GetErrorCode, 1);
LUMIRE_ORT_SLOT(GetErrorMessage, 2);
LUMIRE_ORT_SLOT(CreateEnv, 3);
LUMIRE_ORT_SLOT(CreateSession, 7);
LUMIRE_ORT_SLOT(CreateSessionFromArray, 8);
LUMIRE_ORT_SLOT(Run, 9);
LUMIRE_ORT_SLOT(CreateSessionOptions, 10);
LUMIRE_ORT_SLOT(SetSessionExecutionMode, 13);
LUMIRE_ORT_SLOT(DisableMemPattern, 17);
LUMIRE_ORT_SLOT(DisableCpuMemArena, 19);
LUMIRE_ORT_SLOT(SetSessionLogSeverityLevel, 22);
LUMIRE_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
LUMIRE_ORT_SLOT(SetIntraOpNumThreads, 24);
LUMIRE_ORT_SLOT(SetInterOpNumThreads, 25);
LUMIRE_ORT_SLOT(SessionGetInputCount, 30);
LUMIRE_ORT_SLOT(SessionGetOutputCount, 31);
LUMIRE_ORT_SLOT(SessionGetInputTypeInfo, 33);
LUMIRE_ORT_SLOT(SessionGetOutputTypeInfo, 34);
LUMIRE_ORT_SLOT(SessionGetInputName, 36);
LUMIRE_ORT_SLOT(SessionGetOutputName, 37);
LUMIRE_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
LUMIRE_ORT_SLOT(GetTensorMutableData, 51);
LUMIRE_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
LUMIRE_ORT_SLOT(GetTensorElementType, 60);
LUMIRE_ORT_SLOT(GetDimensionsCount, 61);
LUMIRE_ORT_SLOT(GetDimensions, 62);
LUMIRE_ORT_SLOT(GetTensorTypeAndShape, 65);
LUMIRE_ORT_SLOT(CreateCpuMemoryInfo, 69);
LUMIRE_ORT_SLOT(AllocatorFree, 76);
LUMIRE_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
LUMIRE_ORT_SLOT(ReleaseEnv, 92);
LUMIRE_ORT_SLOT(ReleaseStatus, 93);
LUMIRE_ORT_SLOT(ReleaseMemoryInfo, 94);
LUMIRE_ORT_SLOT(ReleaseSession, 95);
LUMIRE_ORT_SLOT(ReleaseValue, 96);
LUMIRE_ORT_SLOT(ReleaseTypeInfo, 98);
LUMIRE_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
LUMIRE_ORT_SLOT(ReleaseSessionOptions, 100);
LUMIRE_ORT_SLOT(AddSessionConfigEntry, 130);
#undef LUMIRE_ORT_SLOT

}  // namespace ort

// The runtime of the process: the library opened once, its table and one
// environment (the runtime wants one per process). Never closed: the
// library's own threads and static records outlive any point at which it
// could safely be unloaded.
struct OnnxRuntime {
  const ort::Api* api = nullptr;
  ort::Env* env = nullptr;
  std::string version;  // "1.30.0"
  std::string path;     // the library file opened
};

// Opens the runtime at `libraryPath` the first time and returns it; later
// calls return the same runtime whatever path they name. On failure returns
// null with a one-line reason in `error` (the library missing, not a
// runtime, too old for our table, no environment), and a later call tries
// again.
const OnnxRuntime* openOnnxRuntime(const std::string& libraryPath, std::string& error);

// The message of a failed call, and the status released. Null: "".
std::string takeStatusMessage(const ort::Api& api, ort::Status* status);
