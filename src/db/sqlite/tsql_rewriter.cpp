#include "db/sqlite/tsql_rewriter.h"

#include "db/sqlite/rewriter/rewriter.h"

namespace cvt {

RewriteResult rewriteTsql(std::string_view sql, const RewriteContext& context) {
  return rewrite::Rewriter(sql, context).run();
}

std::shared_ptr<const RewriteResult> RewriteCache::rewrite(std::string_view sql,
                                                           const RewriteContext& context) {
  if (const auto* hit = cache_.find(sql)) {
    return *hit;
  }
  auto result = std::make_shared<const RewriteResult>(rewriteTsql(sql, context));
  cache_.put(sql, result);
  return result;
}

}  // namespace cvt
