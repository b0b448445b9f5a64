// The shared reader of XML from outside: the events it hands over, its
// limits, a handler's refusal, and a cancel seen between events of one
// piece. Well-formedness, declarations and encodings are shown through its
// users (the capture index and reply tests).
#include <gtest/gtest.h>

#include <string>

#include "util/XmlStreamReader.h"

namespace xmlstreamreadertest {

using Tollomar::XmlStreamReader;

namespace {

// Writes the events as text: "<name a=v>", "[text]", "|", "</>".
class Recorder : public Tollomar::XmlStreamHandler {
 public:
  // The attributes come as one flat array of alternating names and values ended by a null, hence
  // the step of two. The element is recorded and counted before the answer, so a refused one still
  // shows in both.
  bool StartElement(const char* name, const char** attributes) override {
    trace += std::string("<") + name;
    for (const char** a = attributes; *a != nullptr; a += 2) trace += std::string(" ") + a[0] + "=" + a[1];
    trace += ">";
    return ++elements != refuseAt;
  }
  bool EndElement() override {
    trace += "</>";
    return true;
  }
  // The text is taken by its length, without relying on a terminating null.
  bool Text(const char* text, size_t length) override {
    trace += "[" + std::string(text, length) + "]";
    return true;
  }
  bool Boundary() override {
    trace += "|";
    return true;
  }

  std::string trace;
  int elements = 0;
  // The count is at least 1 when compared, so -1 refuses nothing.
  int refuseAt = -1;
};

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

XmlStreamReader::Limits Limits(int depth, size_t elements, size_t names) {
  XmlStreamReader::Limits limits;
  limits.maxDepth = depth;
  limits.maxElements = elements;
  limits.maxNames = names;
  return limits;
}

}  // namespace

TEST(XmlStreamReader, HandsOverElementsTextsAndBoundaries) {
  Recorder recorder;
  XmlStreamReader reader{XmlStreamReader::Limits()};
  ASSERT_EQ(XmlStreamReader::READ,
            reader.Read("<!-- before --><a x='1' y=\"&lt;2\">t<!--c--><b/><![CDATA[<c>]]><?pi?></a><!-- after -->",
                        &recorder));
  // The comments outside the root leave no mark, while the one inside gives a bar. The CDATA text
  // arrives as plain text with a bar before it; two bars follow, for the section's end and the
  // processing instruction.
  EXPECT_EQ("<a x=1 y=<2>[t]|<b></>|[<c>]||</>", recorder.trace);
}

TEST(XmlStreamReader, LimitsAndARefusalEndTheRead) {
  // Four levels, the root included: a depth limit of 4 passes and 3 fails.
  const std::string deep = Repeat("<a>", 4) + Repeat("</a>", 4);
  // The root counts too, making 10 elements but just two different names.
  const std::string wide = "<r>" + Repeat("<a/>", 9) + "</r>";
  // Ten different names, r and e0 to e8, with the element limit far off so that the name limit
  // alone decides.
  std::string names = "<r>";
  for (int i = 0; i < 9; ++i) names += "<e" + std::to_string(i) + "/>";
  names += "</r>";
  const struct {
    const char* what;
    std::string bytes;
    XmlStreamReader::Limits limits;
    XmlStreamReader::Outcome outcome;
  } cases[] = {
      {"as deep as allowed", deep, Limits(4, 100, 100), XmlStreamReader::READ},
      {"deeper", deep, Limits(3, 100, 100), XmlStreamReader::TOO_DEEP},
      {"as many elements as allowed", wide, Limits(4, 10, 100), XmlStreamReader::READ},
      {"more elements", wide, Limits(4, 9, 100), XmlStreamReader::TOO_MANY_ELEMENTS},
      {"as many names as allowed", names, Limits(4, 100, 10), XmlStreamReader::READ},
      {"more names", names, Limits(4, 100, 9), XmlStreamReader::TOO_MANY_NAMES},
      {"attribute names count", "<r a='' b='' c=''/>", Limits(4, 100, 3), XmlStreamReader::TOO_MANY_NAMES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    XmlStreamReader reader(c.limits);
    EXPECT_EQ(c.outcome, reader.Read(c.bytes, &recorder));
    // A problem text must be there exactly when the read did not succeed.
    EXPECT_EQ(c.outcome == XmlStreamReader::READ, reader.Problem().empty()) << reader.Problem();
  }

  Recorder refusing;
  // The third element is the second <a/>; a count still at 3 afterwards shows that no further
  // element was handed over.
  refusing.refuseAt = 3;
  XmlStreamReader reader{XmlStreamReader::Limits()};
  EXPECT_EQ(XmlStreamReader::REFUSED, reader.Read(wide, &refusing));
  EXPECT_EQ(3, refusing.elements);
}

// A cancel is seen within a piece of input too, between its events.
TEST(XmlStreamReader, ACancelIsSeenBetweenEvents) {
  const std::string many = "<r>" + Repeat("<a/>", 10000) + "</r>";
  // The input is 40007 bytes, well under this bound of 1048576. Keep it small, or a check made
  // merely between pieces could pass the test.
  ASSERT_LT(many.size(), 1u << 20);
  int asked = 0;
  Recorder recorder;
  XmlStreamReader reader{XmlStreamReader::Limits()};
  // The first two questions answer no and the third yes, so the read must ask at least three
  // times.
  EXPECT_EQ(XmlStreamReader::CANCELLED, reader.Read(many, &recorder, [&] { return ++asked > 2; }));
  EXPECT_LT(recorder.elements, 10000);
}

}  // namespace xmlstreamreadertest
