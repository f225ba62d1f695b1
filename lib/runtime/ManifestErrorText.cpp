/*
 * Rethrows the exception being handled to sort it by type; ManifestTypeError has no branch here
 * and gets the general text. With no current exception, the rethrow terminates the program.
 */
#include "runtime/ManifestErrorText.h"

#include "core/Errors.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestSignatureError.h"

namespace varnel {

QString currentManifestErrorText() {
    try {
        throw;
    } catch (const ManifestFormatException& e) {
        return e.toString();
    } catch (const ManifestSignatureError& e) {
        return e.toString();
    } catch (...) {
        return currentErrorText();
    }
}

}  // namespace varnel
