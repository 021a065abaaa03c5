// Must not compile: the platform layer sees no layer above it.
#include "core/store/QuorinStore.h"
#include "platform/Files.h"
