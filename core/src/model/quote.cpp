/*
 * Folds a partial price update into a stored quote, copying only the fields the update carries and
 * never its symbol.
 */
#include "model/quote.hpp"

namespace kv {

void Quote::merge(const Quote& update) {
  if (update.bid) bid = update.bid;
  if (update.ask) ask = update.ask;
  if (update.last) last = update.last;
  if (update.markPrice) markPrice = update.markPrice;
  if (update.time) time = update.time;
}

}  // namespace kv
