#include "features/ai/secret_scan.h"

namespace zorvik::secret_scan {

void toolValues(QStringView line, std::vector<Span>& spans) {
    (void)line;
    (void)spans;
}

}  // namespace zorvik::secret_scan
