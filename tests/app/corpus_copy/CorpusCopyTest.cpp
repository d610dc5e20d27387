// Every real file of the shared corpus through every action as a copy (see CorpusRewrite.h).
#include "tests/app/metadata/CorpusRewrite.h"

TEST_F(CorpusRewriteTest, EveryActionOnACopyChangesOnlyWhatItNamesOnEveryRealFile) { runCorpus(true); }
