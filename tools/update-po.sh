#!/usr/bin/env bash
# Gathers every message of the sources (Tr, TrN, TrNoop) into a template and
# merges it into po/zh_CN.po: new messages arrive untranslated, gone ones are
# kept as obsolete. Translate the new ones, then build. The messages are the
# English texts, in ASCII (xgettext refuses others without a header).
#   tools/update-po.sh            update po/zh_CN.po
#   tools/update-po.sh TEMPLATE   only write the template to TEMPLATE
set -euo pipefail
cd "$(dirname "$0")/.."
template="${1:-$(mktemp)}"
find src -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
  xgettext --files-from=- --output="$template" --from-code=UTF-8 --language=C++ \
    --keyword= --keyword=Tr:1 --keyword=TrN:1,2 --keyword=TrNoop:1 --keyword=QTr:1 --keyword=Fail:1 \
    --omit-header --no-location --sort-output
if [[ $# -eq 0 ]]; then
  msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-location --sort-output \
    po/zh_CN.po "$template"
  rm -f "$template"
fi
