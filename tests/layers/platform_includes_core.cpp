// Must not compile: the platform layer sees no layer above it.
#include "platform/Files.h"
#include "core/store/QuorinStore.h"
