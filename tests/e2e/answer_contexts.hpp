#pragma once

// Counts, for the window harness, answers to page calls made in a JavaScript context other than the
// one WebKit reads them in (see answer_contexts.cpp).

namespace kvo::test {

struct AnswerContexts {
    int created;    // contexts WebKit made for page messages so far
    int answers;    // answers given as values
    int mismatched; // of them, made in another virtual machine than WebKit's context of the moment
};

AnswerContexts answer_contexts();

} // namespace kvo::test
