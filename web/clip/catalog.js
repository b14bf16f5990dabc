// The merchant's product catalogue: the products the identification may name, and the series
// names the label checks know. A deployment replaces these entries with its own list in the same
// shape; the names below are neutral placeholders.

// Six short series names (two or three characters) and two longer ones.
export const SERIES_NAMES = Object.freeze(['峰脊', '云栈', '石屿', '雾岭', 'X5', '青岚', '远山行者', '极境先锋']);

// The short series names that, standing alone, are too general to identify a product.
export const SHORT_SERIES_NAMES = Object.freeze(SERIES_NAMES.filter((s) => s.length >= 2 && s.length <= 3));

const FAMILY = new Set(['峰脊软壳', '云栈棉服', '石屿长裤', 'X5长裤', '青岚马甲']);

const NAMES = [
  '峰脊软壳',
  '峰脊软壳2.0',
  '峰脊软壳3.0',
  '峰脊PRO软壳',
  '峰脊长袖',
  '峰脊AIR长袖',
  '云栈棉服',
  '云栈棉服2.0',
  '云栈PRO棉服',
  '云栈马甲',
  '石屿长裤',
  '石屿长裤2.0',
  '石屿AIR长裤',
  '石屿内搭',
  '雾岭软壳',
  '雾岭长袖',
  '雾岭马甲3.0',
  'X5长裤',
  'X5长裤5.0',
  'X5AIR长裤',
  'X5PRO软壳',
  '青岚马甲',
  '青岚马甲2.0',
  '青岚长袖',
  '青岚PRO棉服',
  '远山行者软壳',
  '远山行者PRO棉服',
  '远山行者长裤3.0',
  '极境先锋软壳',
  '极境先锋AIR长袖',
  '极境先锋马甲',
  '极境先锋PRO棉服5.0',
];

export const productCatalog = Object.freeze(
  NAMES.map((name) =>
    Object.freeze({
      name,
      aliases: Object.freeze([name]),
      catalogNameConfirmed: true,
      granularity: FAMILY.has(name) ? 'family' : 'named-product',
      confirmationScope: 'catalog-name-only-not-video-identity',
    }),
  ),
);

// Fresh copies of the entries' five fields, for a model call.
export function catalogForModel(catalog = productCatalog) {
  return catalog.map((e) => ({
    name: e.name,
    aliases: [...e.aliases],
    catalogNameConfirmed: e.catalogNameConfirmed,
    granularity: e.granularity,
    confirmationScope: e.confirmationScope,
  }));
}
