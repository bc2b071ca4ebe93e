/**
 * Countries the native node grouping knows (lower-case ISO 3166-1 alpha-2); the
 * build ships one round flag for each, plus "other.svg" for nodes of no country.
 */
export const FLAG_CODES = [
  'hk', 'tw', 'mo', 'cn', 'jp', 'kr', 'sg', 'my', 'th', 'vn', 'id', 'ph', 'in', 'pk', 'bd', 'lk', 'mm', 'kh',
  'la', 'mn', 'np', 'kz', 'uz', 'bn', 'gb', 'de', 'fr', 'nl', 'ru', 'it', 'es', 'ch', 'se', 'no', 'dk', 'fi',
  'pl', 'be', 'at', 'ie', 'pt', 'cz', 'gr', 'ua', 'hu', 'ro', 'tr', 'lu', 'sk', 'bg', 'hr', 'rs', 'lt', 'lv',
  'ee', 'is', 'md', 'by', 'si', 'al', 'ba', 'me', 'mk', 'cy', 'mt', 'ge', 'am', 'az', 'us', 'ca', 'mx', 'pa',
  'cr', 'pr', 'cu', 'jm', 'do', 'bs', 'br', 'ar', 'cl', 'co', 'pe', 've', 'ec', 'uy', 'ae', 'il', 'sa', 'ir',
  'qa', 'kw', 'bh', 'om', 'au', 'nz', 'za', 'eg', 'ng', 'ke', 'ma', 'tn', 'gh', 'dz', 'ly', 'tz', 'et', 'ug',
] as const;
