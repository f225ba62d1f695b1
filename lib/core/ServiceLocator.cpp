/*
 * Holds the process's one registry, built on the first call.
 */
#include "core/ServiceLocator.h"

namespace varnel {

ServiceLocator& ServiceLocator::self() {
    static ServiceLocator registry;
    return registry;
}

}  // namespace varnel
