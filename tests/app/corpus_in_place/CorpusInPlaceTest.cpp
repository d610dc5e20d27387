// Every real file of the shared corpus through every action in place (see CorpusRewrite.h).
#include "tests/app/metadata/CorpusRewrite.h"

TEST_F(CorpusRewriteTest, EveryActionInPlaceChangesOnlyWhatItNamesOnEveryRealFile) { runCorpus(false); }
