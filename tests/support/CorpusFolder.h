// Where the real camera files lie: beside the checkout ("../shared/corpus/real" from its root); a
// worktree may be nested deeper, so every folder above the source root is tried. CORV_CORPUS_DIR
// names another one. Empty when there is none.
#pragma once

#include <string>

std::string corpusFolder();
