export { dbClient, dbBackup, dbInfo, DbCommandError, toDbCommandError } from "./client";
export type { Db, Row, SqlValue, Statement, StatementResult, BackupResult, DbInfo } from "./client";
export { runMigrations, MigrationError, forbiddenReason, stripSqlComments } from "./migrate";
export { migrateOnce, resetMigrationForTests } from "./migrateOnce";
export type { Migration, MigrationOptions, MigrationResult, MigrationErrorCode } from "./migrate";
export { migrations, latestSchemaVersion, serverSchemaVersion } from "./schema/migrations";
export { foldSearchText, searchTokens, prefixMatchQuery, likePattern } from "./fold";
export { parseMilli, parseAmount } from "./decimal";
export { guardStatement, isGuardFailure } from "./guard";
export {
  storeProductUpsertStatements,
  storeProductsUpsertStatements,
  storeProductSearchTextStatement,
  catalogProductUpsertStatements,
  catalogProductsUpsertStatements,
} from "./products";
export type {
  ServerStoreProduct,
  StoreProductVersion,
  ServerUnit,
  ServerBarcode,
  CatalogProduct,
  CatalogUnit,
  CatalogBarcode,
} from "./products";
export {
  findStoreProductByBarcode,
  findWeighedProductByPlu,
  weighedByPlu,
  searchStoreProducts,
  searchStoreProductRows,
  rankStoreSearchAhead,
  storeProductColumns,
  storeProductOf,
  listStoreProductUnits,
  stockOnHandMilli,
  findCatalogProductByBarcode,
  searchCatalogProducts,
} from "./search";
export type { StoreProduct, StoreUnit, CatalogProductRow, CatalogUnitRow } from "./search";
// A generated catalogue for the search benchmarks.
export { generateProducts } from "./bench/catalog";
export { divideHalfUp, floorPoints, mulDivHalfUp, roundPoints } from "./money";
export type { MonoImage, ReceiptData, ReceiptLabels, ReceiptLine } from "./receipt";
