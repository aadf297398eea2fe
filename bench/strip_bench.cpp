// Seconds of one refresh of the signature strip as the document window does it: the entries made
// from the container's list, then the strip widget rebuilt and painted (offscreen).
//   quillora_strip_bench N     prints the seconds for N signed entries with pictures
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/picture.h"
#include "document/signature_strip.h"
#include "records/signature_data.h"
#include "ui/signature_strip_view.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillora_strip_bench N\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int count = std::atoi(argv[1]);

  QImage face(220, 64, QImage::Format_RGB32);
  face.fill(Qt::white);
  for (int x = 10; x < 210; ++x) face.setPixel(x, 32 + (x % 17) - 8, qRgb(20, 30, 120));
  std::vector<uint8_t> jpeg;
  if (!picture::EncodeJpeg(face, 92, jpeg)) return 1;
  std::vector<std::unique_ptr<CSignatureData>> list;
  for (int i = 0; i < count; ++i) {
    auto r = std::make_unique<CSignatureData>();
    r->m_sName = "Person " + std::to_string(i);
    r->m_sTitle = "Engineer";
    const uint32_t w[] = {1, 2, 3};
    r->SetFileSig(w, 3);
    r->SetFileInfoSig(w, 3);
    r->m_bFileValid = 1;
    r->m_nApproval = i % 2;
    r->m_tSignatureDate = 1700000000 + 86400 * (i % 50);
    r->SetPicture(jpeg.data(), jpeg.size());
    list.push_back(std::move(r));
  }

  CSignatureStrip strip;
  strip.resize(714, 197);
  strip.show();
  QCoreApplication::processEvents();
  QElapsedTimer timer;
  timer.start();
  strip.Refresh(strip::Entries(list));
  strip.repaint();
  QCoreApplication::processEvents();
  std::printf("%.4f\n", timer.nsecsElapsed() / 1e9);
  return strip.Count() == count ? 0 : 1;
}
