#pragma once

namespace varnel::test {

class DesktopSession;

// The private desktop the report dialogs' tests show their windows on.
DesktopSession& reportsDesktop();

}  // namespace varnel::test
