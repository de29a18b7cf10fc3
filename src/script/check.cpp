// check: what zandrel would do with a script, from zandrel's own engine, writing nothing.
#include "script/output.h"
#include "script/verbs.h"

int Check(const CheckOptions&) {
  ErrorLine("check: not built yet");
  return 2;
}
