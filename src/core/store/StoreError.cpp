#include "core/store/StoreError.h"
