#include "engine/documents.h"

namespace kova {

Json EngineConfig;
Json Vocabulary;

}  // namespace kova
