// Answers applied in the order their requests started: an answer is dropped when the answer of a
// request started after it has already been applied. A request that fails applies nothing and
// holds nothing back.
//
// begin() is called when a request starts; the check it returns is called with the request's
// answer in hand and says whether to apply it (true also records it as the one applied). The
// check's overtaken() says whether a request has started after this one, answered or not.
export function createAnswerOrder() {
  let started = 0;
  let applied = 0;
  return {
    begin() {
      const seq = ++started;
      const inOrder = () => {
        if (seq < applied) return false;
        applied = seq;
        return true;
      };
      inOrder.overtaken = () => started > seq;
      return inOrder;
    },
  };
}
